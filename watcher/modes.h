#pragma once
// The three modes of voxtrail; each ends the process and never returns.

#include <string>

#include "shared/log.h"
#include "shared/settings.h"
#include "watcher/system_access.h"

namespace voxtrail {

[[noreturn]] void replay(const std::string& path, const Settings& settings, Log& log);
[[noreturn]] void snapshot(const std::string& path, double seconds, const Settings& settings,
                           Machine& machine);
[[noreturn]] void live(const Settings& settings, Log& log, Machine& machine);

}  // namespace voxtrail
