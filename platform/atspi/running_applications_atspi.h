#pragma once
// The running browsers of a Linux desktop: the applications on the accessibility bus whose
// process belongs to one of a browser's desktop entries.

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/desktop_applications.h"
#include "platform/running_applications.h"

namespace platform {

// The processes among `pids` (in order, each once) whose application is one of `ids`, named
// by that application's desktop entry; `applicationOf` names the application of a process.
std::vector<RunningApplication> runningAmong(
    std::span<const int> pids, std::span<const std::string_view> ids,
    const std::function<std::optional<DesktopApplication>(int)>& applicationOf);

}  // namespace platform
