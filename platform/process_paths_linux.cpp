// Process paths from the proc file system.

#include <unistd.h>

#include <string>

#include "platform/process_paths.h"

namespace platform {
namespace {

class ProcProcessPaths final : public ProcessPaths {
 public:
  std::optional<std::string> executablePath(int pid) override {
    if (pid <= 0) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[pathBufferSize];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    // A path that fills the buffer may have been cut, and would not fit with its zero.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(length));
  }

  std::string displayName(const std::string& path) override { return lastPathComponent(path); }
};

}  // namespace

std::string lastPathComponent(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  if (end == 1 && path[0] == '/') return "/";
  const size_t slash = path.rfind('/', end - (end > 0 ? 1 : 0));
  const size_t start = slash == std::string::npos || end == 0 ? 0 : slash + 1;
  return path.substr(start, end - start);
}

std::unique_ptr<ProcessPaths> systemProcessPaths() {
  return std::make_unique<ProcProcessPaths>();
}

}  // namespace platform
