#pragma once
// Linux desktops: which application a process belongs to, named as the desktop names it.
//
// This is the Linux meaning of an "application bundle": the desktop entry (a .desktop file
// under $XDG_DATA_HOME/applications or $XDG_DATA_DIRS/*/applications) that launches the
// application. The process paths, the running browsers and the microphone users all name
// applications through this one rule, so one browser has one name everywhere.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct DesktopApplication {
  std::string entryPath;  // the desktop entry file: the application's identity
  std::string id;         // its desktop file id, without ".desktop" ("chromium", "org.chromium.Chromium")
  std::string name;       // its Name in the user's locale ("Chromium Web Browser")
  bool operator==(const DesktopApplication&) const = default;
};

class DesktopApplications {
 public:
  virtual ~DesktopApplications() = default;
  // The application the process belongs to; absent for a process of none (a command-line
  // program, a shell) or one that cannot be asked.
  virtual std::optional<DesktopApplication> applicationOf(int pid) = 0;
  // The name of the application whose desktop entry is `entryPath`; absent when there is none.
  virtual std::optional<std::string> nameOf(const std::string& entryPath) = 0;
};

// The applications of this session's desktop entries, as the environment names their folders.
std::unique_ptr<DesktopApplications> systemDesktopApplications();

// The desktop file ids (without ".desktop") under which the browser of a bundle identifier
// installs on Linux; none for a browser without a Linux form.
std::span<const std::string_view> desktopIdsOf(std::string_view bundleIdentifier);

}  // namespace platform
