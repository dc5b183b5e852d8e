#pragma once
// Text helpers of kavri-calendar: the white-space trim shared by locations, names and
// e-mail addresses.

#include <optional>
#include <string>
#include <string_view>

namespace calendar {

// White space and line breaks: general category Zs, U+0009 to U+000D, U+0085, U+2028, U+2029.
bool isTrimSpace(char32_t c);

// `text` without trim-space characters at either end (UTF-8 in, UTF-8 out).
std::string_view trimSpace(std::string_view text);

// The trimmed text, or nothing when nothing is left.
std::optional<std::string> nonEmpty(const std::optional<std::string>& text);

}  // namespace calendar
