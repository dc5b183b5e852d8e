#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "analysis/names.h"
#include "capture/text.h"
#include "watcher/settings.h"

namespace voxtrail {
namespace {

// Splits at every Unicode white-space character and joins the pieces with one space.
std::string collapseWhiteSpace(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  bool pendingSpace = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
  const auto length = static_cast<int32_t>(raw.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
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
  std::string text = collapseWhiteSpace(raw);
  // Only the marker that closes the text counts, and a "(" in first place opens none.
  if (!text.empty() && text.back() == ')') {
    const size_t open = text.rfind('(');
    if (open != std::string::npos && open > 0) {
      const std::string_view whole(text);
      const std::string inner = lowercased(trimSpaces(whole.substr(open + 1, text.size() - open - 2)));
      std::string prefix(trimSpaces(whole.substr(0, open)));
      if (isSelfWord(inner)) return {std::move(prefix), true};
      text = std::move(prefix);
    }
  }
  const bool isSelf = isSelfWord(lowercased(text));
  return {std::move(text), isSelf};
}

}  // namespace voxtrail
