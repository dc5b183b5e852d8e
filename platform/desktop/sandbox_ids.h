#pragma once
// The sandbox or scope a process runs in, from the texts that name it: its cgroup (snaps and the
// desktops' app scopes) and Flatpak's sandbox description. Pure functions over text, for the
// desktop-application rule, its tests and its fuzzer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop {

// The sandbox or scope of a process, from its /proc/PID/cgroup text.
struct Scope {
  std::optional<std::string> snapId;  // "NAME_APP" of a cgroup "snap.NAME.APP..."
  std::string appScope;               // the cgroup component of a desktop's app scope
  std::vector<std::string> appIds;    // the desktop file ids it may name, likeliest first
};
Scope scopeOf(std::string_view cgroup);

// The [Application] name of a Flatpak sandbox's .flatpak-info text.
std::optional<std::string> flatpakId(std::string_view info);

}  // namespace platform::desktop
