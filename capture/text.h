#pragma once
// Unicode text services shared by capture, analysis and detection (UTF-8 in and out).

#include <string>
#include <string_view>

namespace voxtrail {

// Full Unicode lower-casing (root locale), e.g. "İ" becomes "i̇".
std::string lowercased(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters).
size_t graphemeCount(std::string_view text);

// The number of user-perceived characters and the last of them, in one pass.
struct GraphemeSummary {
  size_t count = 0;
  std::string_view last;  // a view into the text; empty for an empty text
};
GraphemeSummary graphemeSummary(std::string_view text);

// The first `limit` user-perceived characters of `text` (all of it when shorter).
std::string firstGraphemes(std::string_view text, size_t limit);

}  // namespace voxtrail
