#include "capture/reader.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cstdint>

#include "capture/text.h"
#include "shared/settings.h"

namespace voxtrail {
namespace {

using platform::Value;

// Positions in the batch read of `captured`.
namespace at {
enum : size_t { role, subrole, classes, domId, title, value, desc, position, size, children };
}

const std::string* textOf(const std::optional<Value>& entry) {
  return entry ? std::get_if<std::string>(&*entry) : nullptr;
}

}  // namespace

std::optional<Value> usable(std::optional<Value> value) {
  if (value && platform::isErrorPlaceholder(*value)) return std::nullopt;
  return value;
}

std::string shortestDecimal(double number) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  return std::string(buffer, result.ptr);
}

std::string repairedUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  // Most texts are well-formed: find the first fault before copying anything.
  while (i < length) {
    UChar32 c;
    const int32_t at = i;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      i = at;
      break;
    }
  }
  if (i == length) return std::string(text);
  std::string out(text.substr(0, static_cast<size_t>(i)));
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    uint8_t encoded[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(encoded, n, c);  // c is a scalar value or U+FFFD
    out.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(n));
  }
  return out;
}

std::string_view trimmedWhiteSpace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string clipped(const std::optional<Value>& value) {
  std::string text;
  if (const std::string* given = textOf(value)) {
    text = repairedUtf8(*given);
  } else if (const double* number = value ? std::get_if<double>(&*value) : nullptr) {
    text = shortestDecimal(*number);
  } else {
    return text;
  }
  return firstGraphemes(trimmedWhiteSpace(text), static_cast<size_t>(textLimit));
}

std::optional<platform::Point> point(const std::optional<Value>& value) {
  return value ? platform::point(*value) : std::nullopt;
}

std::optional<platform::Size> size(const std::optional<Value>& value) {
  return value ? platform::size(*value) : std::nullopt;
}

std::optional<Value> Reader::value(const platform::Element& element, std::string_view name) {
  if (!element.valid()) return std::nullopt;
  return service_.read(element, name);
}

std::vector<platform::Element> Reader::children(const platform::Element& element) {
  std::optional<Value> read = value(element, "AXChildren");
  auto* list = read ? std::get_if<platform::ElementList>(&*read) : nullptr;
  if (!list) return {};
  return std::move(*list);
}

std::unique_ptr<Node> Reader::capture(const platform::Element& element, int limit, int depth) {
  if (!element.valid()) return nullptr;
  service_.prefetch(element, limit - depth, captured);  // the whole subtree in as few requests as can be
  std::unordered_set<int64_t> met;
  return capture(element, limit, depth, met);
}

std::vector<std::unique_ptr<Node>> Reader::captureEach(std::span<const platform::Element> elements,
                                                       int limit) {
  std::vector<std::unique_ptr<Node>> nodes;
  if (elements.empty()) return nodes;  // nothing to announce: what the service holds stays
  service_.prefetchEach(elements, limit, captured);
  nodes.reserve(elements.size());
  for (const platform::Element& element : elements) {
    std::unordered_set<int64_t> met;  // each element's own capture, as `capture` makes it
    nodes.push_back(element.valid() ? capture(element, limit, 0, met) : nullptr);
  }
  return nodes;
}

std::optional<std::vector<std::optional<Value>>> Reader::entriesOf(const platform::Element& element) {
  std::optional<std::vector<Value>> batch = service_.readBatch(element, captured);
  if (!batch || batch->size() != captured.size()) return std::nullopt;
  std::vector<std::optional<Value>> entries;
  entries.reserve(batch->size());
  for (Value& entry : *batch) entries.push_back(usable(std::move(entry)));
  return entries;
}

std::unique_ptr<Node> Reader::nodeOf(const platform::Element& element,
                                     std::vector<std::optional<Value>>& entries,
                                     std::unordered_set<int64_t>& met) {
  const std::string* roleText = textOf(entries[at::role]);
  if (!roleText || roleText->empty()) return nullptr;

  auto node = std::make_unique<Node>();
  if (bound_ && bound_->nodes > 0) --bound_->nodes;
  node->ref = elements_.ref(element);
  // A tree holds each element once; a service that lists one twice (or under itself) would
  // otherwise have its subtree read once per path to it, exponentially often.
  if (!met.insert(node->ref).second) return nullptr;
  node->role = repairedUtf8(*roleText);
  if (const std::string* text = textOf(entries[at::subrole])) node->subrole = repairedUtf8(*text);
  if (const auto* list =
          entries[at::classes] ? std::get_if<platform::Texts>(&*entries[at::classes]) : nullptr) {
    node->classes.reserve(list->size());
    for (const std::string& name : *list) node->classes.push_back(repairedUtf8(name));
  }
  node->domId = clipped(entries[at::domId]);
  node->title = clipped(entries[at::title]);
  node->value = clipped(entries[at::value]);
  node->desc = clipped(entries[at::desc]);
  const std::optional<platform::Point> origin = point(entries[at::position]);
  const std::optional<platform::Size> extent = size(entries[at::size]);
  if (origin && extent) node->frame = frame(origin->x, origin->y, extent->width, extent->height);

  if (node->role == "AXWebArea") {
    std::optional<Value> url = value(element, "AXURL");
    if (const auto* address = url ? std::get_if<platform::Url>(&*url) : nullptr) {
      node->url = repairedUtf8(address->absolute);
    }
  }
  return node;
}

std::unique_ptr<Node> Reader::capture(const platform::Element& element, int limit, int depth,
                                      std::unordered_set<int64_t>& met) {
  if (!element.valid() || spent()) return nullptr;
  std::optional<std::vector<std::optional<Value>>> entries = entriesOf(element);
  if (!entries) return nullptr;
  std::unique_ptr<Node> node = nodeOf(element, *entries, met);
  if (!node) return nullptr;
  if (depth < limit && (*entries)[at::children]) {
    if (const auto* list = std::get_if<platform::ElementList>(&*(*entries)[at::children])) {
      std::vector<std::unique_ptr<Node>> kids;
      kids.reserve(list->size());
      for (const platform::Element& child : *list) {
        if (std::unique_ptr<Node> taken = capture(child, limit, depth + 1, met))
          kids.push_back(std::move(taken));
      }
      node->setChildren(std::move(kids));
    }
  }
  return node;
}

std::unique_ptr<Node> Reader::copyOf(const Node& from, int limit, int depth,
                                     std::unordered_set<int64_t>& met) {
  if (!met.insert(from.ref).second) return nullptr;
  elements_.see(from.ref);
  auto node = std::make_unique<Node>();
  node->ref = from.ref;
  node->role = from.role;
  node->subrole = from.subrole;
  node->classes = from.classes;
  node->domId = from.domId;
  node->title = from.title;
  node->value = from.value;
  node->desc = from.desc;
  node->url = from.url;
  node->frame = from.frame;
  if (depth < limit) {
    std::vector<std::unique_ptr<Node>> kids;
    kids.reserve(from.children().size());
    for (const std::unique_ptr<Node>& child : from.children())
      if (std::unique_ptr<Node> copied = copyOf(*child, limit, depth + 1, met))
        kids.push_back(std::move(copied));
    node->setChildren(std::move(kids));
  }
  return node;
}

// A page read in parts: the quiet lists and the nodes above them, read on their own first;
// for each list, its items as last read that stand and those read afresh.
struct Reader::Plan {
  std::unordered_map<int64_t, std::vector<std::optional<Value>>> read;  // the lists and the nodes above
  std::unordered_map<int64_t, const Node*> quiet;                       // the lists as last read, by ref
  std::unordered_set<int64_t> fresh;                                    // items read afresh
};

std::unique_ptr<Node> Reader::assemble(const platform::Element& element, int limit, int depth, Plan& plan,
                                       std::unordered_set<int64_t>& met) {
  if (!element.valid() || spent()) return nullptr;
  const auto read = plan.read.find(elements_.ref(element));
  if (read == plan.read.end()) return capture(element, limit, depth, met);  // read with the rest
  std::vector<std::optional<Value>>& entries = read->second;
  std::unique_ptr<Node> node = nodeOf(element, entries, met);
  if (!node) return nullptr;
  const auto* list =
      entries[at::children] ? std::get_if<platform::ElementList>(&*entries[at::children]) : nullptr;
  if (depth >= limit || !list) return node;
  const auto quiet = plan.quiet.find(node->ref);
  std::unordered_map<int64_t, const Node*> before;
  if (quiet != plan.quiet.end())
    for (const std::unique_ptr<Node>& item : quiet->second->children()) before.emplace(item->ref, item.get());
  std::vector<std::unique_ptr<Node>> kids;
  kids.reserve(list->size());
  for (const platform::Element& child : *list) {
    std::unique_ptr<Node> taken;
    if (quiet == plan.quiet.end()) {
      taken = assemble(child, limit, depth + 1, plan, met);
    } else {
      const int64_t ref = elements_.ref(child);
      if (plan.fresh.contains(ref)) {
        taken = capture(child, limit, depth + 1, met);
      } else if (const auto kept = before.find(ref); kept != before.end()) {
        taken = copyOf(*kept->second, limit, depth + 1, met);
      }
      // A new item beyond what one look reads comes at a later look.
    }
    if (taken) kids.push_back(std::move(taken));
  }
  node->setChildren(std::move(kids));
  return node;
}

std::unique_ptr<Node> Reader::capturePage(const platform::Element& element, int limit, const Node* last,
                                          const std::unordered_set<int64_t>& follow,
                                          std::unordered_map<int64_t, size_t>& turns) {
  if (!element.valid()) return nullptr;
  if (!last || follow.empty() || last->ref != elements_.ref(element)) {
    turns.clear();
    return capture(element, limit);
  }
  // Each node's share of the last page: its elements in all, and whether one is followed.
  const std::vector<const Node*> all = last->all();
  std::unordered_map<const Node*, size_t> index;
  index.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i) index.emplace(all[i], i);
  std::vector<size_t> sizes(all.size(), 1);
  std::vector<char> held(all.size(), 0);
  for (size_t i = all.size(); i-- > 0;) {
    held[i] = held[i] || follow.contains(all[i]->ref);
    if (i == 0) break;
    const size_t up = index.at(all[i]->parent());
    sizes[up] += sizes[i];
    held[up] = held[up] || held[i];
  }
  Plan plan;
  std::vector<int64_t> above;  // the nodes above the lists, each once
  std::unordered_set<int64_t> aboveSet;
  for (size_t i = 1; i < all.size();) {
    const Node* node = all[i];
    if (!held[i] && node->children().size() >= quiet_.items && sizes[i] >= quiet_.nodes) {
      plan.quiet.emplace(node->ref, node);
      for (const Node* up = node->parent(); up; up = up->parent())
        if (aboveSet.insert(up->ref).second) above.push_back(up->ref);
      i += sizes[i];  // nothing inside a list is one of its own
    } else {
      ++i;
    }
  }
  if (plan.quiet.empty()) {
    turns.clear();
    return capture(element, limit);
  }
  // The lists and the nodes above them, all at once.
  std::vector<platform::Element> alone;
  std::vector<int64_t> aloneRefs;
  for (const int64_t ref : above) aloneRefs.push_back(ref);
  for (const auto& [ref, node] : plan.quiet) aloneRefs.push_back(ref);
  for (const int64_t ref : aloneRefs) {
    const std::optional<platform::Element> found = elements_.element(ref);
    if (!found) return capture(element, limit);  // the page is not as it was: read it whole
    alone.push_back(*found);
  }
  service_.prefetchEach(alone, 0, captured);
  for (size_t k = 0; k < alone.size(); ++k) {
    std::optional<std::vector<std::optional<Value>>> entries = entriesOf(alone[k]);
    if (!entries) return capture(element, limit);
    plan.read.emplace(aloneRefs[k], std::move(*entries));
  }
  // What is read with the rest: every other child of the nodes above, and of each list its new
  // items and its turn.
  std::vector<platform::Element> rest;
  const auto childrenOf = [&](int64_t ref) -> const platform::ElementList* {
    std::vector<std::optional<Value>>& entries = plan.read.at(ref);
    return entries[at::children] ? std::get_if<platform::ElementList>(&*entries[at::children]) : nullptr;
  };
  for (const int64_t ref : above) {
    const platform::ElementList* list = childrenOf(ref);
    for (size_t k = 0; list && k < list->size(); ++k) {
      const int64_t child = elements_.ref((*list)[k]);
      if (!plan.read.contains(child)) rest.push_back((*list)[k]);
    }
  }
  std::unordered_map<int64_t, size_t> nextTurns;
  for (const auto& [ref, node] : plan.quiet) {
    const platform::ElementList* list = childrenOf(ref);
    if (!list || list->empty()) continue;
    std::unordered_set<int64_t> before;
    for (const std::unique_ptr<Node>& item : node->children()) before.insert(item->ref);
    size_t added = 0;
    std::vector<size_t> known;
    for (size_t k = 0; k < list->size(); ++k) {
      const int64_t child = elements_.ref((*list)[k]);
      if (before.contains(child)) {
        known.push_back(k);
      } else if (added < quiet_.newItems) {
        ++added;
        plan.fresh.insert(child);
        rest.push_back((*list)[k]);
      }
    }
    const size_t from = turns.contains(ref) ? turns.at(ref) : 0;
    const size_t turn = known.empty() ? 0
                                      : std::min(quiet_.turnItems, (known.size() + quiet_.turns - 1) /
                                                                       std::max<size_t>(1, quiet_.turns));
    for (size_t j = 0; j < turn; ++j) {
      const size_t k = known[(from + j) % known.size()];
      plan.fresh.insert(elements_.ref((*list)[k]));
      rest.push_back((*list)[k]);
    }
    nextTurns[ref] = known.empty() ? 0 : (from + turn) % known.size();
  }
  turns = std::move(nextTurns);
  if (!rest.empty()) service_.prefetchEach(rest, limit, captured);
  std::unordered_set<int64_t> met;
  return assemble(element, limit, 0, plan, met);
}

void Reader::enableWebAccessibility(const platform::Element& app) {
  if (!app.valid()) return;
  if (!service_.setFlag(app, "AXManualAccessibility", true)) {
    service_.setFlag(app, "AXEnhancedUserInterface", true);
  }
}

}  // namespace voxtrail
