#pragma once
// Small pieces of text handling that the readers of entry files, cgroup names and folders share.

#include <string_view>

namespace platform::desktop {

inline bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace platform::desktop
