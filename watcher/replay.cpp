// Replay: runs a recorded snapshot file through the detector, poll by poll, with the
// recorded time stamps, and prints what the live watcher would have printed.
//
// Long recordings are read in two passes over the loaded bytes. The first checks the
// whole document before anything is written: a small scanner walks the outer object
// and the "polls" array, and every value it steps over is parsed on its own, so the
// document is accepted exactly when a parse of the whole would accept it, while only one
// poll's parse is ever held in memory. The second pass parses each poll again and
// decodes only what the detector reads.

#include "watcher/replay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "detection/detector.h"
#include "watcher/modes.h"
#include "watcher/snapshot.h"

namespace voxtrail {
namespace {

using simdjson::SUCCESS;
using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

void notASnapshot(const std::string& path, std::FILE* err) {
  const std::string message = "voxtrail: " + path + " is not a snapshot\n";
  std::fwrite(message.data(), 1, message.size(), err);
  std::fflush(err);
}

// ---- Reading the values of one poll, with the defaults of the format.

bool arrayOf(element value, bool (*fits)(element), array& list) {
  if (value.get_array().get(list) != SUCCESS) return false;
  for (element entry : list) {
    if (!fits(entry)) return false;
  }
  return true;
}

bool isString(element value) {
  return value.is_string();
}
bool isObject(element value) {
  return value.is_object();
}

std::optional<std::vector<std::string>> texts(object poll, const char* key) {
  element value;
  if (poll[key].get(value) != SUCCESS) return std::nullopt;
  array list;
  if (!arrayOf(value, isString, list)) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(list.size());
  for (element entry : list) out.emplace_back(entry.get_string().value_unsafe());
  return out;
}

int64_t atOf(object poll) {
  element value;
  if (poll["at"].get(value) != SUCCESS) return 0;
  return integerOf(value).value_or(0);
}

bool inFrontOf(object poll) {
  element value;
  bool flag = true;
  if (poll["inFront"].get(value) != SUCCESS || value.get_bool().get(flag) != SUCCESS) return true;
  return flag;
}

// The areas of a poll as (app, tree object): missing or not an array of objects gives
// none, and an area whose "tree" is not an object is left out.
struct RawArea {
  std::string app;
  element tree;  // an object
};

std::vector<RawArea> areasOf(object poll) {
  std::vector<RawArea> out;
  element value;
  if (poll["areas"].get(value) != SUCCESS) return out;
  array list;
  if (!arrayOf(value, isObject, list)) return out;
  for (element entry : list) {
    RawArea area;
    if (entry["tree"].get(area.tree) != SUCCESS || !area.tree.is_object()) continue;
    std::string_view app;
    if (entry["app"].get_string().get(app) == SUCCESS) area.app.assign(app);
    out.push_back(std::move(area));
  }
  return out;
}

std::vector<Area> decodeAreas(const std::vector<RawArea>& raw) {
  std::vector<Area> areas;
  areas.reserve(raw.size());
  for (const RawArea& area : raw) areas.push_back(Area{area.app, std::shared_ptr<Node>(decode(area.tree))});
  return areas;
}

// Every node of the areas under its ref, in all() order, the later one winning.
std::unordered_map<int64_t, const Node*> mapOf(const std::vector<Area>& areas) {
  std::unordered_map<int64_t, const Node*> map;
  for (const Area& area : areas) {
    for (const Node* node : area.tree->all()) map[node->ref] = node;
  }
  return map;
}

void startedNote(size_t polls, int64_t at, const Settings& settings, Log& log) {
  log.note("started",
           "replay of " + std::to_string(polls) + " polls, ignoring " +
               (settings.ignore.empty() ? "no name" : "your name"),
           at);
}

// ---- The lazy lookup of a poll that is not a discovery poll.

// The ref and the decodable children of a node object, read by decode's own rules:
// the first "ref" and the first "children" count, and children only when that value is
// a non-empty array made only of objects.
bool refAndChildren(element node, int64_t& ref, array& children) {
  ref = 0;
  bool refSeen = false, childrenSeen = false, some = false;
  object fields;
  if (node.get(fields) != SUCCESS) return false;
  for (simdjson::dom::key_value_pair field : fields) {
    if (!refSeen && field.key == "ref") {
      refSeen = true;
      ref = integerOf(field.value).value_or(0);
    } else if (!childrenSeen && field.key == "children") {
      childrenSeen = true;
      array list;
      if (field.value.get_array().get(list) != SUCCESS || list.size() == 0) continue;
      bool objects = true;
      for (element entry : list) objects = objects && entry.is_object();
      if (objects) {
        children = list;
        some = true;
      }
    }
  }
  return some;
}

class LazyLookup {
 public:
  void reset(const std::vector<RawArea>* areas) {
    areas_ = areas;
    indexed_ = false;
    index_.clear();
    decoded_.clear();
    kept_.clear();
  }

  const Node* operator()(int64_t ref) {
    if (!indexed_) build();
    const auto known = decoded_.find(ref);
    if (known != decoded_.end()) return known->second;
    const auto found = index_.find(ref);
    const Node* node = nullptr;
    if (found != index_.end()) {
      kept_.push_back(decode(found->second));
      node = kept_.back().get();
    }
    decoded_.emplace(ref, node);
    return node;
  }

 private:
  void build() {
    indexed_ = true;
    std::vector<element> stack;
    array children;
    int64_t ref = 0;
    for (const RawArea& area : *areas_) {
      stack.push_back(area.tree);
      while (!stack.empty()) {
        const element node = stack.back();
        stack.pop_back();
        const bool some = refAndChildren(node, ref, children);
        index_[ref] = node;
        if (!some) continue;
        const size_t first = stack.size();
        for (element child : children) stack.push_back(child);
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
      }
    }
  }

  const std::vector<RawArea>* areas_ = nullptr;
  bool indexed_ = false;
  std::unordered_map<int64_t, element> index_;
  std::unordered_map<int64_t, const Node*> decoded_;
  std::vector<std::unique_ptr<Node>> kept_;
};

// ---- Checking the document: the outer object and the "polls" array by a scanner, every
// other value by its own parse.

// Decoding makes a Node of a few hundred bytes from every node object, so a document of
// nearly empty objects ("{}," is three bytes) would take a hundred times its size. Every
// object a recording holds is far larger (a recorded node writes at least its ref and its
// role), so a document with less than this many bytes per object is not taken as one;
// decoding then stays within about twenty times the file's size.
constexpr size_t minimumBytesPerObject = 16;

size_t objectsIn(element root) {
  size_t count = 0;
  std::vector<element> stack{root};
  while (!stack.empty()) {
    const element value = stack.back();
    stack.pop_back();
    object fields;
    array items;
    if (value.get(fields) == SUCCESS) {
      ++count;
      for (simdjson::dom::key_value_pair field : fields) stack.push_back(field.value);
    } else if (value.get(items) == SUCCESS) {
      for (element item : items) stack.push_back(item);
    }
  }
  return count;
}

bool denseEnough(size_t objects, size_t bytes) {
  return objects <= bytes / minimumBytesPerObject;
}

// Inside the document the outer object and the "polls" array take two levels, so a poll
// may nest two levels less than the parser allows a whole document.
constexpr size_t valueDepth = simdjson::DEFAULT_MAX_DEPTH - 1;
constexpr size_t pollDepth = simdjson::DEFAULT_MAX_DEPTH - 2;

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // The byte spans of the polls, or absent when the document is not a snapshot.
  std::optional<std::vector<std::string_view>> polls() {
    if (values_.allocate(1 << 12, valueDepth) != SUCCESS || polls_.allocate(1 << 16, pollDepth) != SUCCESS)
      return std::nullopt;
    std::optional<std::vector<std::string_view>> found;
    space();
    if (!take('{')) return std::nullopt;
    space();
    if (!take('}')) {
      while (true) {
        const size_t keyStart = at_;
        if (!string()) return std::nullopt;
        std::string_view key;
        if (values_.parse(text_.data() + keyStart, at_ - keyStart, false).get_string().get(key) != SUCCESS)
          return std::nullopt;
        const bool first = !found && key == "polls";
        space();
        if (!take(':')) return std::nullopt;
        space();
        if (first) {
          found.emplace();
          if (!pollArray(*found)) return std::nullopt;
        } else if (!value()) {
          return std::nullopt;
        }
        space();
        if (take('}')) break;
        if (!take(',')) return std::nullopt;
        space();
      }
    }
    space();
    if (at_ != text_.size() || !denseEnough(objects_, text_.size())) return std::nullopt;
    return found;
  }

 private:
  // The "polls" value: an array, each element an object that parses.
  bool pollArray(std::vector<std::string_view>& spans) {
    if (!take('[')) return false;
    space();
    if (take(']')) return true;
    while (true) {
      const size_t start = at_;
      if (!skip()) return false;
      const std::string_view span = text_.substr(start, at_ - start);
      element poll;
      if (polls_.parse(span.data(), span.size(), false).get(poll) != SUCCESS || !poll.is_object())
        return false;
      objects_ += objectsIn(poll);
      spans.push_back(span);
      space();
      if (take(']')) return true;
      if (!take(',')) return false;
      space();
    }
  }

  // Any other value: stepped over, then parsed on its own.
  bool value() {
    const size_t start = at_;
    if (!skip()) return false;
    element parsed;
    if (values_.parse(text_.data() + start, at_ - start, false).get(parsed) != SUCCESS) return false;
    objects_ += objectsIn(parsed);
    return true;
  }

  // Steps over one value, strings and nesting included, without judging its content.
  bool skip() {
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') return string();
    if (c == '{' || c == '[') {
      size_t depth = 0;
      while (at_ < text_.size()) {
        const char d = text_[at_];
        if (d == '"') {
          if (!string()) return false;
          continue;
        }
        ++at_;
        if (d == '{' || d == '[') {
          ++depth;
        } else if (d == '}' || d == ']') {
          if (--depth == 0) return true;
        }
      }
      return false;
    }
    const size_t start = at_;
    while (at_ < text_.size() && !std::strchr(" \t\n\r,:[]{}\"", text_[at_])) ++at_;
    return at_ > start;
  }

  // Steps over a string from its opening quote through its closing one.
  bool string() {
    if (!take('"')) return false;
    while (true) {
      const void* quote = std::memchr(text_.data() + at_, '"', text_.size() - at_);
      if (!quote) return false;
      const size_t end = static_cast<size_t>(static_cast<const char*>(quote) - text_.data());
      size_t slashes = 0;
      while (end - slashes > at_ && text_[end - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) {
        at_ = end + 1;
        return true;
      }
      at_ = end + 1;
    }
  }

  void space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  std::string_view text_;
  size_t at_ = 0;
  size_t objects_ = 1;  // the document itself
  simdjson::dom::parser values_;
  simdjson::dom::parser polls_;
};

}  // namespace

int replaySnapshot(const simdjson::padded_string& bytes, const std::string& path, const Settings& settings,
                   Log& log, std::FILE* out, std::FILE* err) {
  return replaySnapshot(bytes, path, settings, log, out, err, {});
}

int replaySnapshot(const simdjson::padded_string& bytes, const std::string& path, const Settings& settings,
                   Log& log, std::FILE* out, std::FILE* err, const PollObserver& observe) {
  std::optional<std::vector<std::string_view>> polls;
  {
    Scanner scanner(std::string_view(bytes.data(), bytes.size()));
    polls = scanner.polls();
  }
  if (!polls) {
    notASnapshot(path, err);
    return 2;
  }

  Detector detector(settings, log, out);
  simdjson::dom::parser parser;
  if (parser.allocate(1 << 16, pollDepth) != SUCCESS) return 2;
  LazyLookup lazy;
  for (size_t i = 0; i < polls->size(); ++i) {
    const std::string_view span = (*polls)[i];
    // Parsed once already while checking, so this cannot fail.
    object poll;
    if (parser.parse(span.data(), span.size(), false).get(poll) != SUCCESS) return 2;
    const int64_t at = atOf(poll);
    if (i == 0) startedNote(polls->size(), at, settings, log);
    const std::vector<RawArea> raw = areasOf(poll);

    if (i % micEvery == 0) {
      if (const auto names = texts(poll, "mic")) detector.mic(*names, at);
    }
    const bool inFront = inFrontOf(poll);
    const auto front = [inFront] { return inFront; };
    if (i % rediscoverEvery == 0) {
      const std::vector<Area> areas = decodeAreas(raw);
      detector.discover(areas, texts(poll, "meetTabs"), at);
      const std::unordered_map<int64_t, const Node*> map = mapOf(areas);
      const Lookup lookup = [&map](int64_t ref) -> const Node* {
        const auto found = map.find(ref);
        return found == map.end() ? nullptr : found->second;
      };
      detector.sample(lookup, at, front);
      if (observe) observe({i, at, true, &areas, &lookup, &detector});
    } else {
      lazy.reset(&raw);
      const Lookup lookup = [&lazy](int64_t ref) { return lazy(ref); };
      detector.sample(lookup, at, front);
      if (observe) observe({i, at, false, nullptr, &lookup, &detector});
    }
  }
  lazy.reset(nullptr);
  return 0;
}

int replaySnapshotPlainly(const simdjson::padded_string& bytes, const std::string& path,
                          const Settings& settings, Log& log, std::FILE* out, std::FILE* err) {
  simdjson::dom::parser parser;
  object document;
  element member;
  array polls;
  element root;
  if (parser.parse(bytes).get(root) != SUCCESS || root.get_object().get(document) != SUCCESS ||
      document["polls"].get(member) != SUCCESS || !arrayOf(member, isObject, polls) ||
      !denseEnough(objectsIn(root), bytes.size())) {
    notASnapshot(path, err);
    return 2;
  }
  Detector detector(settings, log, out);
  size_t i = 0;
  for (element entry : polls) {
    object poll;
    if (entry.get(poll) != SUCCESS) continue;
    const int64_t at = atOf(poll);
    if (i == 0) startedNote(polls.size(), at, settings, log);
    const std::vector<Area> areas = decodeAreas(areasOf(poll));
    if (i % micEvery == 0) {
      if (const auto names = texts(poll, "mic")) detector.mic(*names, at);
    }
    if (i % rediscoverEvery == 0) detector.discover(areas, texts(poll, "meetTabs"), at);
    const std::unordered_map<int64_t, const Node*> map = mapOf(areas);
    const bool inFront = inFrontOf(poll);
    detector.sample(
        [&map](int64_t ref) -> const Node* {
          const auto found = map.find(ref);
          return found == map.end() ? nullptr : found->second;
        },
        at, [inFront] { return inFront; });
    ++i;
  }
  return 0;
}

void replay(const std::string& path, const Settings& settings, Log& log) {
  simdjson::padded_string bytes;
  if (simdjson::padded_string::load(path).get(bytes) != SUCCESS) {
    notASnapshot(path, stderr);
    std::exit(2);
  }
  const int status = replaySnapshot(bytes, path, settings, log, stdout, stderr);
  std::fflush(stdout);
  std::exit(status);
}

}  // namespace voxtrail
