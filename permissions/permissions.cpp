#include "permissions/permissions.h"

#include <nlohmann/json.hpp>

#include "platform/accessibility.h"
#include "platform/permission_preflight.h"

namespace permissions {

std::string systemAudio(std::optional<int> preflight) {
  if (!preflight) return "unknown";
  switch (*preflight) {
    case 0:
      return "granted";
    case 1:
      return "denied";
    case 2:
      return "notDetermined";
    default:
      return "unknown";
  }
}

std::string report(platform::PermissionPreflight& preflight, platform::Accessibility& accessibility) {
  // nlohmann's objects keep their members sorted by name, which is the order the host expects.
  const nlohmann::json state = {{"systemAudio", systemAudio(preflight.audioCapture())},
                                {"accessibility", accessibility.isTrusted()}};
  return state.dump() + "\n";
}

}  // namespace permissions
