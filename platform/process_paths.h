#pragma once
// Where a process's program lies, and the name the file manager shows for a path. Both
// serve one purpose: naming the application bundle a process belongs to.

#include <memory>
#include <optional>
#include <string>

namespace platform {

// The longest executable path asked for, terminating zero included.
inline constexpr size_t pathBufferSize = 4096;

class ProcessPaths {
 public:
  virtual ~ProcessPaths() = default;
  // The path of the executable of a process, as the bytes the system gives (at most
  // pathBufferSize - 1 of them); absent when the process cannot be asked.
  virtual std::optional<std::string> executablePath(int pid) = 0;
  // The name the file manager shows for the file at `path`.
  virtual std::string displayName(const std::string& path) = 0;
};

// The answers of this system: on Linux the link /proc/<pid>/exe, and the last component of a
// path as its display name, as a file manager without localised names shows it.
std::unique_ptr<ProcessPaths> systemProcessPaths();

// The last component of a path, trailing slashes ignored ("/" stays "/", "" stays "").
std::string lastPathComponent(const std::string& path);

}  // namespace platform
