#pragma once
// The privacy-permission preflight: asks the system, without ever prompting, whether this
// process may capture system audio.

#include <memory>
#include <optional>

namespace platform {

class PermissionPreflight {
 public:
  virtual ~PermissionPreflight() = default;
  // The system's own answer for audio capture, as it gives it; absent when the system has no
  // such service (or it cannot be loaded).
  virtual std::optional<int> audioCapture() = 0;
};

// The preflight of this system. Where the privacy framework does not exist, it answers absent.
std::unique_ptr<PermissionPreflight> systemPermissionPreflight();

}  // namespace platform
