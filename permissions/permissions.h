#pragma once
// kavri-permissions: whether the product may capture system audio and control the computer
// through the accessibility service, as one JSON line.

#include <optional>
#include <string>

namespace platform {
class Accessibility;
class PermissionPreflight;
}  // namespace platform

namespace permissions {

// The audio-capture permission in the host's words, from the preflight's answer.
std::string systemAudio(std::optional<int> preflight);

// The output line, line feed included: the two members in name order, compact.
std::string report(platform::PermissionPreflight& preflight, platform::Accessibility& accessibility);

}  // namespace permissions
