#pragma once
// The running applications of the session, found by their bundle identifier.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct RunningApplication {
  int pid = 0;
  std::optional<std::string> localizedName;  // the name shown to users, when the system has one
  bool operator==(const RunningApplication&) const = default;
};

class RunningApplications {
 public:
  virtual ~RunningApplications() = default;
  // The running processes of the application with this bundle identifier, in the system's
  // order; none when it is not running or the system cannot tell.
  virtual std::vector<RunningApplication> running(std::string_view bundleIdentifier) = 0;
};

// The list of this system; on one without application bundles, no application ever runs.
std::unique_ptr<RunningApplications> systemRunningApplications();

}  // namespace platform
