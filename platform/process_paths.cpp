// The path rules every system's process paths share.

#include "platform/process_paths.h"

namespace platform {

std::optional<std::string> bundlePath(std::string_view executable) {
  executable = executable.substr(0, executable.find('\0'));
  const size_t found = executable.find(".app/");
  if (found == std::string_view::npos) return std::nullopt;
  return std::string(executable.substr(0, found + 4));
}

std::string lastPathComponent(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  if (end == 1 && path[0] == '/') return "/";
  const size_t slash = path.rfind('/', end - (end > 0 ? 1 : 0));
  const size_t start = slash == std::string::npos || end == 0 ? 0 : slash + 1;
  return path.substr(start, end - start);
}

}  // namespace platform
