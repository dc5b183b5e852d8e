// Replay: runs a recorded snapshot file through the detector, poll by poll, with the
// recorded time stamps, and prints what the live watcher would have printed.
//
// A recording of a long call is larger than the memory of the machine that replays it,
// so the file is read once, front to back, through a fixed buffer. A structural scan
// cuts the document into its values, following strings, escapes and nesting: the outer
// object and the "polls" array are read by the scan itself, every other value is parsed
// on its own once its end is found, so the document is accepted exactly when a parse of
// the whole would accept it. Each poll is replayed right after its parse; what that
// writes is held back until the end of the document shows that it is a snapshot.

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
#include "watcher/bracket_scan.h"
#include "watcher/held_output.h"
#include "watcher/lookup.h"
#include "watcher/modes.h"
#include "watcher/options.h"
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

// ---- The memory guard.

// Decoding makes a Node of a few hundred bytes from every node object, so a poll of
// nearly empty objects ("{}," is three bytes) would take a hundred times its size. Every
// object a recording holds is far larger (a recorded node writes at least its ref and its
// role), so a poll with less than this many bytes per object, beyond a number of objects
// whose decoding costs little whatever their size, is not taken as one; decoding a poll
// then stays within about twenty times the poll's size.
constexpr size_t minimumBytesPerObject = 16;
constexpr size_t objectsAnyway = 1024;

// `bytes` is the poll's length as the document writes it, from its '{' to its '}'.
bool denseEnough(size_t objects, size_t bytes) {
  return objects <= objectsAnyway + bytes / minimumBytesPerObject;
}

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

// Inside the document the outer object and the "polls" array take two levels, so a poll
// may nest two levels less than the parser allows a whole document.
constexpr size_t valueDepth = simdjson::DEFAULT_MAX_DEPTH - 1;
constexpr size_t pollDepth = simdjson::DEFAULT_MAX_DEPTH - 2;

// ---- One poll of the streaming replay.

class PollReplay {
 public:
  PollReplay(Detector& detector, const PollObserver& observe) : detector_(detector), observe_(observe) {}

  void operator()(object poll) {
    const size_t i = polls_++;
    const int64_t at = atOf(poll);
    if (i == 0) firstAt_ = at;
    const std::vector<RawArea> raw = areasOf(poll);
    if (i % micEvery == 0) {
      if (const auto names = texts(poll, "mic")) detector_.mic(*names, at);
    }
    const bool inFront = inFrontOf(poll);
    const auto front = [inFront] { return inFront; };
    if (i % rediscoverEvery == 0) {
      const std::vector<Area> areas = decodeAreas(raw);
      detector_.discover(areas, texts(poll, "meetTabs"), at);
      const std::unordered_map<int64_t, const Node*> map = mapOf(areas);
      const Lookup lookup = [&map](int64_t ref) -> const Node* {
        const auto found = map.find(ref);
        return found == map.end() ? nullptr : found->second;
      };
      detector_.sample(lookup, at, front);
      if (observe_) observe_({i, at, true, &areas, &lookup, &detector_});
    } else {
      lazy_.reset(&raw);
      const Lookup lookup = [this](int64_t ref) { return lazy_(ref); };
      detector_.sample(lookup, at, front);
      if (observe_) observe_({i, at, false, nullptr, &lookup, &detector_});
      lazy_.reset(nullptr);
    }
  }

  size_t polls() const { return polls_; }
  int64_t firstAt() const { return firstAt_; }

 private:
  Detector& detector_;
  const PollObserver& observe_;
  PollLookup lazy_;
  size_t polls_ = 0;
  int64_t firstAt_ = 0;
};

// ---- Reading the document.

// The bytes of the document through a buffer of fixed size, which grows only when one
// value does not fit in it. Keeps the bytes from the start of the value being read (the
// mark) on; each refill drops what lies before it. A read takes no more than the first
// size at a time, so a grown buffer holds the value and little more; growing moves the
// pages instead of copying them where the system can.
class Input {
 public:
  Input(const ReadBytes& read, size_t size)
      : read_(read), chunk_(std::max(size, BracketScan::block)), capacity_(chunk_) {
    bytes_.reset(static_cast<char*>(std::malloc(capacity_ + simdjson::SIMDJSON_PADDING)));
    if (!bytes_) throw std::bad_alloc();
    std::memset(bytes_.get(), 0, simdjson::SIMDJSON_PADDING);
  }

  bool failed() const { return failed_; }
  // The most one read takes.
  size_t chunk() const { return chunk_; }

  // The next byte, without taking it; absent at the end of the input.
  std::optional<char> peek() {
    if (at_ == end_ && !fill()) return std::nullopt;
    return bytes_.get()[at_];
  }
  void advance(size_t count = 1) { at_ += count; }

  // Whether the next bytes are `text`, without taking them.
  bool ahead(std::string_view text) {
    while (ready() < text.size()) {
      if (!fill()) return false;
    }
    return std::memcmp(here(), text.data(), text.size()) == 0;
  }

  // The marked value: from the mark to the current position, with readable padding after it.
  void mark() { mark_ = at_; }
  const char* marked() const { return bytes_.get() + mark_; }
  size_t markedSize() const { return at_ - mark_; }
  void unmark() { mark_ = at_; }

  const char* here() const { return bytes_.get() + at_; }
  size_t ready() const { return end_ - at_; }

  // Adds bytes after the end, moving the marked ones to the front first and growing the
  // buffer when they fill it. False at the end of the input or on a read error.
  bool fill() {
    if (done_) return false;
    if (mark_ > 0) {
      std::memmove(bytes_.get(), bytes_.get() + mark_, end_ - mark_);
      at_ -= mark_;
      end_ -= mark_;
      mark_ = 0;
    }
    if (end_ == capacity_) {
      char* larger =
          static_cast<char*>(std::realloc(bytes_.get(), 2 * capacity_ + simdjson::SIMDJSON_PADDING));
      if (!larger) throw std::bad_alloc();
      (void)bytes_.release();
      bytes_.reset(larger);
      capacity_ *= 2;
    }
    const std::optional<size_t> got = read_(bytes_.get() + end_, std::min(chunk_, capacity_ - end_));
    if (!got) failed_ = true;
    if (!got || *got == 0) {
      done_ = true;
      return false;
    }
    end_ += *got;
    // The padding after the last byte is read by the parser: never left unset.
    std::memset(bytes_.get() + end_, 0, simdjson::SIMDJSON_PADDING);
    return true;
  }

  // At the end of the input: blanks the block after the last byte, so that a scan by
  // whole blocks can go over it.
  void blankTail() { std::memset(bytes_.get() + end_, ' ', BracketScan::block); }

 private:
  struct Free {
    void operator()(char* bytes) const { std::free(bytes); }
  };
  const ReadBytes& read_;
  size_t chunk_;
  size_t capacity_;
  std::unique_ptr<char, Free> bytes_;
  size_t mark_ = 0, at_ = 0, end_ = 0;
  bool done_ = false, failed_ = false;
};

// Reads the document and hands each poll to `poll` right after its parse. True when
// the whole document turned out to be a snapshot.
class Scanner {
 public:
  using Poll = std::function<void(object)>;
  Scanner(Input& input, const Poll& poll) : in_(input), poll_(poll) {}

  bool document() {
    if (values_.allocate(1 << 12, valueDepth) != SUCCESS || polls_.allocate(1 << 16, pollDepth) != SUCCESS)
      return false;
    bool found = false;
    // A byte-order mark before the text, as some editors save it.
    if (in_.ahead(byteOrderMark)) in_.advance(byteOrderMark.size());
    space();
    if (!take('{')) return false;
    space();
    if (!take('}')) {
      while (true) {
        in_.mark();
        if (!string()) return false;
        std::string_view key;
        bool first = false;
        if (in_.markedSize() > longestKeyOfPolls) {
          if (!validString(in_.marked(), in_.markedSize())) return false;
        } else {
          if (values_.parse(in_.marked(), in_.markedSize(), false).get_string().get(key) != SUCCESS)
            return false;
          first = !found && key == "polls";
        }
        in_.unmark();
        space();
        if (!take(':')) return false;
        space();
        if (first) {
          found = true;
          if (!pollArray()) return false;
        } else if (!value()) {
          return false;
        }
        space();
        if (take('}')) break;
        if (!take(',')) return false;
        space();
      }
    }
    space();
    return found && !in_.peek() && !in_.failed();
  }

 private:
  static constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
  // "polls" with each letter written as a \u escape, quotes included: no longer key is it.
  static constexpr size_t longestKeyOfPolls = 2 + 5 * 6;

  // The "polls" value: an array, each element an object that parses.
  bool pollArray() {
    if (!take('[')) return false;
    space();
    if (take(']')) return true;
    while (true) {
      if (in_.peek() != '{') return false;
      in_.mark();
      BracketScan scan;
      if (!container(scan)) return false;
      element poll;
      if (!parse(polls_, in_.marked(), in_.markedSize(), poll)) return false;
      if (!denseEnough(scan.objects(), in_.markedSize())) return false;
      in_.unmark();
      poll_(poll.get_object().value_unsafe());
      space();
      if (take(']')) return true;
      if (!take(',')) return false;
      space();
    }
  }

  // Any other value: stepped over, then parsed on its own.
  bool value() {
    in_.mark();
    if (!skip()) return false;
    element parsed;
    const bool valid = *in_.marked() == '"' && in_.markedSize() > in_.chunk()
                           ? validString(in_.marked(), in_.markedSize())
                           : parse(values_, in_.marked(), in_.markedSize(), parsed);
    in_.unmark();
    return valid;
  }

  // Parses `size` bytes at `text` (padding readable after them). A number the parser cannot
  // hold is read as the nearest one it holds, as a parse of the document takes it too.
  bool parse(simdjson::dom::parser& parser, const char* text, size_t size, element& into) {
    const simdjson::error_code error = parser.parse(text, size, false).get(into);
    if (error != simdjson::NUMBER_ERROR) return error == SUCCESS;
    const std::optional<std::string> clamped = clampedNumbers(std::string_view(text, size));
    if (!clamped) return false;
    clamped_ = *clamped;
    return parser.parse(clamped_).get(into) == SUCCESS;
  }

  // Whether the string at `text`, quotes included and as `string()` stepped over it, is
  // one the parser takes: judged in pieces of about a read's size (so that judging a long one
  // costs no more than a piece beside the string itself), each cut where a
  // character or an escape begins and never inside an escaped surrogate pair, and each parsed
  // as a string of its own. Whatever makes a piece fail makes the whole fail, and only that.
  bool validString(const char* text, size_t size) {
    const char* const close = text + size - 1;  // the closing quote
    const char* from = text + 1;
    const char* safe = from;  // the last place where the string may be cut
    const char* at = from;
    while (at < close) {
      if (static_cast<size_t>(at - from) >= in_.chunk() && safe > from) {
        if (!validPiece(from, safe)) return false;
        from = safe;
      }
      if (*at == '\\') {
        const bool unicode = at + 1 < close && at[1] == 'u';
        const char* const after = std::min(close, at + (unicode ? 6 : 2));
        const bool high = unicode && after == at + 6 && (at[2] == 'd' || at[2] == 'D') &&
                          std::strchr("89abAB", at[3]) != nullptr;
        at = after;
        if (!high) safe = at;  // a high surrogate's pair follows it
        continue;
      }
      ++at;
      if ((static_cast<unsigned char>(*at) & 0xC0) != 0x80) safe = at;
    }
    return validPiece(from, close);
  }

  bool validPiece(const char* from, const char* to) {
    piece_.assign(1, '"');
    piece_.append(from, to).push_back('"');
    element parsed;
    return values_.parse(piece_).get(parsed) == SUCCESS;
  }

  // Steps over one value, strings and nesting included, without judging its content.
  bool skip() {
    const std::optional<char> c = in_.peek();
    if (!c) return false;
    if (*c == '"') return string();
    if (*c == '{' || *c == '[') {
      BracketScan scan;
      return container(scan);
    }
    size_t length = 0;
    for (std::optional<char> d = c; d && !std::strchr(" \t\n\r,:[]{}\"", *d); d = in_.peek()) {
      in_.advance();
      ++length;
    }
    return length > 0;
  }

  // Steps over an object or array from its opening bracket through its closing one.
  bool container(BracketScan& scan) {
    while (true) {
      const size_t whole = in_.ready() / BracketScan::block * BracketScan::block;
      if (whole > 0) {
        if (const auto end = scan.feed(in_.here(), whole)) {
          in_.advance(*end);
          return true;
        }
        in_.advance(whole);
        continue;
      }
      if (in_.fill()) continue;
      // Fewer bytes than a block are left, and no more come.
      const size_t left = in_.ready();
      in_.blankTail();
      const auto end = scan.feed(in_.here(), BracketScan::block);
      if (!end || *end > left) return false;
      in_.advance(*end);
      return true;
    }
  }

  // Steps over a string from its opening quote through its closing one.
  bool string() {
    if (!take('"')) return false;
    bool escaped = false;
    for (std::optional<char> c = in_.peek(); c; c = in_.peek()) {
      in_.advance();
      if (escaped) {
        escaped = false;
      } else if (*c == '\\') {
        escaped = true;
      } else if (*c == '"') {
        return true;
      }
    }
    return false;
  }

  // Steps over white space between values. Nothing is marked there, so what it passes is let
  // go: blanks cost no memory however many there are.
  void space() {
    for (in_.unmark(); true; in_.unmark()) {
      const std::optional<char> c = in_.peek();
      if (!c || (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r')) return;
      in_.advance();
    }
  }

  bool take(char c) {
    if (in_.peek() != c) return false;
    in_.advance();
    return true;
  }

  Input& in_;
  const Poll& poll_;
  simdjson::dom::parser values_;
  simdjson::dom::parser polls_;
  std::string clamped_, piece_;
};

// ---- The plain replay's view of the guard: the polls' lengths in the document, found
// by the other parser of the library on the whole document, already known to be valid.

std::optional<std::vector<size_t>> pollLengths(const simdjson::padded_string& bytes) {
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document document;
  simdjson::ondemand::object root;
  if (parser.iterate(bytes).get(document) != SUCCESS || document.get_object().get(root) != SUCCESS)
    return std::nullopt;
  for (auto field : root) {
    std::string_view key;
    if (field.unescaped_key().get(key) != SUCCESS) return std::nullopt;
    if (key != "polls") continue;
    simdjson::ondemand::array polls;
    if (field.value().get_array().get(polls) != SUCCESS) return std::nullopt;
    std::vector<size_t> lengths;
    for (auto entry : polls) {
      simdjson::ondemand::object poll;
      std::string_view raw;
      if (entry.get_object().get(poll) != SUCCESS || poll.raw_json().get(raw) != SUCCESS) return std::nullopt;
      // The text runs on to the next token; the poll itself ends at its '}'.
      while (!raw.empty() && raw.back() != '}') raw.remove_suffix(1);
      lengths.push_back(raw.size());
    }
    return lengths;
  }
  return std::nullopt;
}

// Every poll within the guard, each measured in the document's own bytes.
bool densePolls(array polls, const simdjson::padded_string& bytes) {
  const std::optional<std::vector<size_t>> lengths = pollLengths(bytes);
  if (!lengths || lengths->size() != polls.size()) return false;
  size_t i = 0;
  for (element poll : polls) {
    if (!denseEnough(objectsIn(poll), (*lengths)[i++])) return false;
  }
  return true;
}

}  // namespace

int replayStream(const ReadBytes& read, const std::string& path, const Settings& settings, Log& log,
                 std::FILE* out, std::FILE* err, size_t buffer, const PollObserver& observe) {
  HeldOutput held;
  const Log::Streams real = log.streams();
  // Were the held streams not to be had, the output goes out as it comes; an observer sees
  // it as it comes too.
  const bool holding = !observe && held.stream(0) && held.stream(1) && held.stream(2);
  if (holding) log.redirect({real.file ? held.stream(1) : nullptr, held.stream(2)});
  bool snapshot = false;
  size_t polls = 0;
  int64_t firstAt = 0;
  {
    Detector detector(settings, log, holding ? held.stream(0) : out);
    PollReplay replayPoll(detector, observe);
    Input input(read, buffer);
    const Scanner::Poll each = [&replayPoll](object poll) { replayPoll(poll); };
    Scanner scanner(input, each);
    snapshot = scanner.document();
    polls = replayPoll.polls();
    firstAt = replayPoll.firstAt();
  }
  if (holding) log.redirect(real);
  if (!snapshot) {
    notASnapshot(path, err);
    return 2;
  }
  // Noted first of all, once the number of polls is known.
  if (polls > 0) startedNote(polls, firstAt, settings, log);
  if (holding) held.release({out, real.file, real.err});
  return 0;
}

int replaySnapshot(const simdjson::padded_string& bytes, const std::string& path, const Settings& settings,
                   Log& log, std::FILE* out, std::FILE* err) {
  return replayObserved(bytes, path, settings, log, out, err, {});
}

int replayObserved(const simdjson::padded_string& bytes, const std::string& path, const Settings& settings,
                   Log& log, std::FILE* out, std::FILE* err, const PollObserver& observe) {
  size_t at = 0;
  const ReadBytes read = [&bytes, &at](char* into, size_t size) -> std::optional<size_t> {
    const size_t count = std::min(size, bytes.size() - at);
    std::memcpy(into, bytes.data() + at, count);
    at += count;
    return count;
  };
  return replayStream(read, path, settings, log, out, err, readBuffer, observe);
}

int replaySnapshotPlainly(const simdjson::padded_string& bytes, const std::string& path,
                          const Settings& settings, Log& log, std::FILE* out, std::FILE* err) {
  // A byte-order mark is read past; numbers beyond what the parser holds are clamped.
  const bool marked = bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0;
  const simdjson::padded_string unmarked =
      marked ? simdjson::padded_string(bytes.data() + 3, bytes.size() - 3) : simdjson::padded_string();
  const simdjson::padded_string& text = marked ? unmarked : bytes;
  simdjson::dom::parser parser;
  object document;
  element member;
  array polls;
  element root;
  simdjson::error_code parsed = parser.parse(text).get(root);
  simdjson::padded_string clamped;
  if (parsed == simdjson::NUMBER_ERROR) {
    if (const std::optional<std::string> held = clampedNumbers(std::string_view(text.data(), text.size()))) {
      clamped = simdjson::padded_string(*held);
      parsed = parser.parse(clamped).get(root);
    }
  }
  if (parsed != SUCCESS || root.get_object().get(document) != SUCCESS ||
      document["polls"].get(member) != SUCCESS || !arrayOf(member, isObject, polls) ||
      !densePolls(polls, text)) {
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
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    notASnapshot(path, stderr);
    std::exit(2);
  }
  const ReadBytes read = [file](char* into, size_t size) -> std::optional<size_t> {
    const size_t got = std::fread(into, 1, size, file);
    if (got == 0 && std::ferror(file)) return std::nullopt;
    return got;
  };
  int status = replayStream(read, path, settings, log, stdout, stderr);
  // Events that did not reach the host are a failure, not a replay done.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fwrite(outputMessage.data(), 1, outputMessage.size(), stderr);
    status = status == 0 ? 1 : status;
  }
  std::exit(status);
}

}  // namespace voxtrail
