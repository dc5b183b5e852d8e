// The preflight on macOS: the private privacy framework, loaded at run time by its fixed path
// so that the program neither links it nor fails to start where it is missing.
// Not built on Linux: CMake adds this folder only on macOS, so nothing here is compiled or tested
// on the desktop the project is built on.

#include <CoreFoundation/CoreFoundation.h>
#include <dlfcn.h>

#include "platform/permission_preflight.h"

namespace platform {
namespace {

constexpr const char* frameworkPath = "/System/Library/PrivateFrameworks/TCC.framework/Versions/A/TCC";

using PreflightFunction = int (*)(CFStringRef service, CFDictionaryRef options);

class FrameworkPreflight final : public PermissionPreflight {
 public:
  std::optional<int> audioCapture() override {
    // The handle is kept open: the process is short-lived and the framework stays in use.
    void* library = ::dlopen(frameworkPath, RTLD_NOW);
    if (!library) return std::nullopt;
    auto preflight = reinterpret_cast<PreflightFunction>(::dlsym(library, "TCCAccessPreflight"));
    if (!preflight) return std::nullopt;
    return preflight(CFSTR("kTCCServiceAudioCapture"), nullptr);
  }
};

}  // namespace

std::unique_ptr<PermissionPreflight> systemPermissionPreflight() {
  return std::make_unique<FrameworkPreflight>();
}

}  // namespace platform
