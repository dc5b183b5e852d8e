#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "analysis/names.h"
#include "analysis/rules.h"
#include "capture/text.h"
#include "watcher/settings.h"

namespace voxtrail {
namespace {

// Splits at every Unicode white-space character and joins the pieces with one space.
std::string collapseWhiteSpace(std::string_view raw) {
  // Most texts are ASCII with single spaces between words already: they stay as they are.
  bool clean = raw.empty() || (raw.front() != ' ' && raw.back() != ' ');
  for (size_t i = 0; i < raw.size() && clean; ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    clean = c < 0x80 && !(c >= '\t' && c <= '\r') && !(c == ' ' && raw[i + 1] == ' ');
  }
  if (clean) return std::string(raw);

  std::string out;
  out.reserve(raw.size());
  bool pendingSpace = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
  const auto length = static_cast<int32_t>(raw.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = bytes[i];
    bool space;
    if (c < 0x80) {
      // The ASCII white space: tab, line feed, vertical tab, form feed, carriage return, space.
      ++i;
      space = c == ' ' || (c >= '\t' && c <= '\r');
    } else {
      U8_NEXT(bytes, i, length, c);
      space = c >= 0 && u_isUWhiteSpace(c);
    }
    if (space) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    out.append(raw.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

ParsedName parseName(std::string_view raw) {
  return detail::parseName(raw).parsed;
}

detail::LoweredName detail::parseName(std::string_view raw) {
  std::string text = collapseWhiteSpace(raw);
  // Only the marker that closes the text counts, and a "(" in first place opens none.
  if (!text.empty() && text.back() == ')') {
    const size_t open = text.rfind('(');
    if (open != std::string::npos && open > 0) {
      const std::string_view whole(text);
      const std::string inner = lowercased(trimSpaces(whole.substr(open + 1, text.size() - open - 2)));
      std::string prefix(trimSpaces(whole.substr(0, open)));
      if (isSelfWord(inner)) {
        std::string lower = lowercased(prefix);
        return {{std::move(prefix), true}, std::move(lower)};
      }
      text = std::move(prefix);
    }
  }
  std::string lower = lowercased(text);
  const bool isSelf = isSelfWord(lower);
  return {{std::move(text), isSelf}, std::move(lower)};
}

}  // namespace voxtrail
