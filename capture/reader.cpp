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
  auto* list = read ? std::get_if<platform::Elements>(&*read) : nullptr;
  if (!list) return {};
  return std::move(*list);
}

std::unique_ptr<Node> Reader::capture(const platform::Element& element, int limit, int depth) {
  if (!element.valid()) return nullptr;
  service_.prefetch(element, limit - depth, captured);  // the whole subtree in as few requests as can be
  std::unordered_set<int64_t> met;
  return capture(element, limit, depth, met);
}

std::unique_ptr<Node> Reader::capture(const platform::Element& element, int limit, int depth,
                                      std::unordered_set<int64_t>& met) {
  if (!element.valid() || spent()) return nullptr;
  std::optional<std::vector<Value>> batch = service_.readBatch(element, captured);
  if (!batch || batch->size() != captured.size()) return nullptr;
  std::vector<std::optional<Value>> entries;
  entries.reserve(batch->size());
  for (Value& entry : *batch) entries.push_back(usable(std::move(entry)));

  const std::string* roleText = textOf(entries[at::role]);
  if (!roleText || roleText->empty()) return nullptr;

  auto node = std::make_unique<Node>();
  if (bound_) --bound_->nodes;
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

  if (depth < limit && entries[at::children]) {
    if (const auto* list = std::get_if<platform::Elements>(&*entries[at::children])) {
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

void Reader::enableWebAccessibility(const platform::Element& app) {
  if (!app.valid()) return;
  if (!service_.setFlag(app, "AXManualAccessibility", true)) {
    service_.setFlag(app, "AXEnhancedUserInterface", true);
  }
}

}  // namespace voxtrail
