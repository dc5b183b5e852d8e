#pragma once
// Bounded reads of files that another program controls (desktop entries, /proc files).

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

struct BoundedText {
  std::string text;
  bool cut = false;  // the file went on past the bound
};

// At most `limit` bytes of a regular file. Never blocks on a pipe or device put in a file's
// place, and follows a link loop no further than the system does (it fails).
std::optional<BoundedText> readBounded(const std::string& path, size_t limit);

}  // namespace platform
