#pragma once
// The application a process belongs to, as a path, and the name users know it by.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The longest executable path asked for, terminating zero included.
inline constexpr size_t pathBufferSize = 4096;

class ProcessPaths {
 public:
  virtual ~ProcessPaths() = default;
  // The path that identifies the application a process belongs to: on macOS its application
  // bundle, the executable's path up to and including the first `.app` of `.app/`
  // (bundlePath); on Linux its desktop entry file (desktop_applications.h). Absent for a
  // process of none, or one that cannot be asked. The bytes are the system's, not checked as
  // UTF-8.
  virtual std::optional<std::string> applicationPath(int pid) = 0;
  // The name users know the application at `path` by: on macOS the file manager's name; on
  // Linux the entry's Name in the user's locale.
  virtual std::string displayName(const std::string& path) = 0;
};

// The answers of this system: on Linux the desktop entries of the session (and, for an entry
// gone since, its file name without ".desktop").
std::unique_ptr<ProcessPaths> systemProcessPaths();

// The macOS rule: the bundle part of an executable path, up to and including the ".app" of the
// first ".app/", so a helper nested in another bundle names the outer one. Only the bytes before
// a zero byte count. Absent outside any bundle.
std::optional<std::string> bundlePath(std::string_view executable);

// The last component of a path, trailing slashes ignored ("/" stays "/", "" stays "").
std::string lastPathComponent(const std::string& path);

}  // namespace platform
