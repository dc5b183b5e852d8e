#include "calendar/text.h"

#include <unicode/uchar.h>

namespace calendar {
namespace {

// Decodes the UTF-8 character at the front of `text`; `length` is 0 for a malformed one,
// which then counts as no white space.
char32_t decodeFront(std::string_view text, size_t& length) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  length = 0;
  if (text.empty()) return 0;
  const unsigned char lead = b(0);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (need == 0 || text.size() < need) return 0;
  char32_t c = lead & (0x7F >> need);
  for (size_t i = 1; i < need; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b(i) & 0x3F);
  }
  length = need;
  return c;
}

// Finds where the UTF-8 character that ends `text` begins.
size_t lastStart(std::string_view text) {
  size_t i = text.size() - 1;
  while (i > 0 && text.size() - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool isTrimSpace(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string_view trimSpace(std::string_view text) {
  for (;;) {
    size_t length = 0;
    const char32_t c = decodeFront(text, length);
    if (length == 0 || !isTrimSpace(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    const size_t start = lastStart(text);
    size_t length = 0;
    const char32_t c = decodeFront(text.substr(start), length);
    if (length == 0 || start + length != text.size() || !isTrimSpace(c)) break;
    text.remove_suffix(length);
  }
  return text;
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trimSpace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace calendar
