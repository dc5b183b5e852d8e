#include "platform/accessibility.h"

namespace platform {

std::optional<Point> point(const Value& value) {
  if (const Point* p = std::get_if<Point>(&value)) return *p;
  return std::nullopt;
}

std::optional<Size> size(const Value& value) {
  if (const Size* s = std::get_if<Size>(&value)) return *s;
  return std::nullopt;
}

bool isErrorPlaceholder(const Value& value) {
  return std::holds_alternative<ErrorPlaceholder>(value);
}

}  // namespace platform
