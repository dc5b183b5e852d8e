#include "watcher/snapshot.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "shared/settings.h"

namespace voxtrail {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

double tenth(double v) {
  return std::round(v * 10) / 10;  // halves away from zero
}

bool isNumber(element value) {
  const element_type type = value.type();
  return type == element_type::INT64 || type == element_type::UINT64 || type == element_type::DOUBLE;
}

void readText(element value, std::string& into) {
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS) into.assign(text.data(), text.size());
}

void readClasses(element value, std::vector<std::string>& into) {
  simdjson::dom::array list;
  if (value.get_array().get(list) != simdjson::SUCCESS) return;
  for (element entry : list) {
    if (!entry.is_string()) return;
  }
  into.reserve(list.size());
  for (element entry : list) {
    into.emplace_back(entry.get_string().value_unsafe());
  }
}

std::optional<Rect> readFrame(element value) {
  simdjson::dom::array list;
  if (value.get_array().get(list) != simdjson::SUCCESS || list.size() != 4) return std::nullopt;
  double v[4];
  size_t i = 0;
  for (element entry : list) {
    if (!isNumber(entry) || entry.get_double().get(v[i]) != simdjson::SUCCESS) return std::nullopt;
    ++i;
  }
  return frame(v[0], v[1], v[2], v[3]);
}

enum class Field { ref, role, subrole, classes, domId, title, value, desc, url, frame, children, other };

// The field a key names; the length picks the few candidates to compare.
Field fieldOf(std::string_view key) {
  switch (key.size()) {
    case 3:
      return key == "ref" ? Field::ref : key == "url" ? Field::url : Field::other;
    case 4:
      return key == "role" ? Field::role : key == "desc" ? Field::desc : Field::other;
    case 5:
      return key == "title"   ? Field::title
             : key == "value" ? Field::value
             : key == "frame" ? Field::frame
             : key == "domId" ? Field::domId
                              : Field::other;
    case 7:
      return key == "classes" ? Field::classes : key == "subrole" ? Field::subrole : Field::other;
    case 8:
      return key == "children" ? Field::children : Field::other;
    default:
      return Field::other;
  }
}

std::optional<simdjson::dom::array> readChildren(element value) {
  simdjson::dom::array list;
  if (value.get_array().get(list) != simdjson::SUCCESS || list.size() == 0) return std::nullopt;
  for (element entry : list) {
    if (!entry.is_object()) return std::nullopt;
  }
  return list;
}

}  // namespace

std::optional<simdjson::dom::array> decodeFields(element value, Node& node) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  std::optional<simdjson::dom::array> children;
  unsigned seen = 0;
  for (simdjson::dom::key_value_pair field : object) {
    const Field which = fieldOf(field.key);
    const unsigned bit = 1u << static_cast<unsigned>(which);
    if (which == Field::other || (seen & bit)) continue;
    seen |= bit;
    switch (which) {
      case Field::ref:
        node.ref = integerOf(field.value).value_or(0);
        break;
      case Field::role:
        readText(field.value, node.role);
        break;
      case Field::subrole:
        readText(field.value, node.subrole);
        break;
      case Field::classes:
        readClasses(field.value, node.classes);
        break;
      case Field::domId:
        readText(field.value, node.domId);
        break;
      case Field::title:
        readText(field.value, node.title);
        break;
      case Field::value:
        readText(field.value, node.value);
        break;
      case Field::desc:
        readText(field.value, node.desc);
        break;
      case Field::url:
        readText(field.value, node.url);
        break;
      case Field::frame:
        node.frame = readFrame(field.value);
        break;
      case Field::children:
        children = readChildren(field.value);
        break;
      case Field::other:
        break;
    }
  }
  return children;
}

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The end of the JSON number at `at`, or `at` when no number in the JSON grammar begins there;
// `integer` tells whether it has neither a fraction nor an exponent.
size_t numberEnd(std::string_view text, size_t at, bool& integer) {
  size_t i = at;
  const auto digits = [&] {
    const size_t from = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    return i > from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return at;
  }
  integer = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return at;
    integer = false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return at;
    integer = false;
  }
  return i;
}

// What a number the parser cannot hold stands in for; empty when it holds it.
std::string_view clamped(std::string_view number, bool integer) {
  const bool negative = number.front() == '-';
  if (integer) {
    std::string_view digits = number.substr(negative ? 1 : 0);
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    if (digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit)) return {};
    return negative ? "-9223372036854775808" : "18446744073709551615";
  }
  const std::string copy(number);
  const double value = std::strtod(copy.c_str(), nullptr);
  if (std::isfinite(value)) return {};
  return negative ? "-1.7976931348623157e308" : "1.7976931348623157e308";
}

}  // namespace

std::optional<std::string> clampedNumbers(std::string_view text) {
  std::string out;
  size_t copied = 0;  // text[0, copied) is in `out` already
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if (c != '-' && !isDigit(c)) continue;
    bool integer = false;
    const size_t end = numberEnd(text, i, integer);
    if (end == i) continue;
    const std::string_view stand = clamped(text.substr(i, end - i), integer);
    if (!stand.empty()) {
      out.append(text.substr(copied, i - copied)).append(stand);
      copied = end;
    }
    i = end - 1;
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

std::optional<int64_t> integerOf(simdjson::dom::element value) {
  constexpr int64_t most = std::numeric_limits<int64_t>::max();
  constexpr int64_t least = std::numeric_limits<int64_t>::min();
  switch (value.type()) {
    case element_type::INT64: {
      return value.get_int64().value_unsafe();
    }
    case element_type::UINT64: {
      const uint64_t v = value.get_uint64().value_unsafe();
      return v > static_cast<uint64_t>(most) ? most : static_cast<int64_t>(v);
    }
    case element_type::DOUBLE: {
      const double v = value.get_double().value_unsafe();
      if (std::isnan(v)) return 0;
      // 2^63 is exact as a double; every double below it and at or above -2^63 fits.
      if (v >= 9223372036854775808.0) return most;
      if (v <= -9223372036854775808.0) return least;
      return static_cast<int64_t>(v);  // cuts toward zero
    }
    default:
      return std::nullopt;
  }
}

nlohmann::json encode(const Node& root) {
  nlohmann::json result;
  // Iterative like decode; every children array is sized once, so the addresses of its
  // entries stay valid while they wait to be filled.
  std::vector<std::pair<const Node*, nlohmann::json*>> pending{{&root, &result}};
  while (!pending.empty()) {
    const Node* node = pending.back().first;
    nlohmann::json* object = pending.back().second;
    pending.pop_back();
    *object = nlohmann::json::object();
    (*object)["ref"] = node->ref;
    (*object)["role"] = node->role;
    const auto text = [object](const char* key, const std::string& value) {
      if (!value.empty()) (*object)[key] = value;
    };
    text("subrole", node->subrole);
    text("domId", node->domId);
    text("title", node->title);
    text("value", node->value);
    text("desc", node->desc);
    text("url", node->url);
    if (!node->classes.empty()) (*object)["classes"] = node->classes;
    if (node->frame) {
      const Rect& r = *node->frame;
      (*object)["frame"] = {tenth(r.minX()), tenth(r.minY()), tenth(r.w()), tenth(r.h())};
    }
    const auto& children = node->children();
    if (children.empty()) continue;
    auto& list = ((*object)["children"] = nlohmann::json::array()).get_ref<nlohmann::json::array_t&>();
    list.resize(children.size());
    for (size_t i = 0; i < children.size(); ++i) pending.emplace_back(children[i].get(), &list[i]);
  }
  return result;
}

std::unique_ptr<Node> decode(simdjson::dom::element object) {
  // `new Node` rather than make_unique: default-initialised, not zeroed first.
  std::unique_ptr<Node> root(new Node);
  // Iterative, so that the deepest document the parser accepts cannot exhaust the stack.
  // Siblings are pushed in reverse, so nodes are read in document order, which is the
  // parser's memory order.
  std::vector<std::pair<element, Node*>> pending;
  pending.emplace_back(object, root.get());
  while (!pending.empty()) {
    const auto [value, node] = pending.back();
    pending.pop_back();
    const std::optional<simdjson::dom::array> list = decodeFields(value, *node);
    if (!list) continue;
    std::vector<std::unique_ptr<Node>> children;
    children.reserve(list->size());
    const size_t first = pending.size();
    for (element entry : *list) {
      children.emplace_back(new Node);
      pending.emplace_back(entry, children.back().get());
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    node->setChildren(std::move(children));
  }
  return root;
}

bool SnapshotWriter::write(std::string_view bytes) {
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
  const bool flushed = std::fflush(file_) == 0;  // every finished poll reaches the file
  return written && flushed;
}

bool SnapshotWriter::header() {
  const nlohmann::json head = {{"format", "voxtrail-snapshot"},
                               {"version", 1},
                               {"interval", pollInterval},
                               {"rediscoverEvery", rediscoverEvery}};
  std::string text = *serialise(head);
  text.pop_back();  // the closing brace: "polls" follows
  text.append(",\"polls\":[\n");
  return write(text);
}

bool SnapshotWriter::poll(const nlohmann::json& poll) {
  std::optional<std::string> text = serialise(poll);
  if (!text) return false;  // nothing written, so the document stays well-formed
  if (polls_ > 0) text->insert(0, ",\n");
  if (!write(*text)) return false;
  ++polls_;
  return true;
}

bool SnapshotWriter::finish() {
  return write("\n]}\n");
}

}  // namespace voxtrail
