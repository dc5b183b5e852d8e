#include <algorithm>

#include "platform/atspi/running_applications_atspi.h"

namespace platform {

std::vector<RunningApplication> runningAmong(
    std::span<const int> pids, std::span<const std::string_view> ids,
    const std::function<std::optional<DesktopApplication>(int)>& applicationOf) {
  std::vector<RunningApplication> found;
  for (const int pid : pids) {
    if (std::any_of(found.begin(), found.end(), [&](const RunningApplication& a) { return a.pid == pid; }))
      continue;
    const std::optional<DesktopApplication> app = applicationOf(pid);
    if (!app || std::find(ids.begin(), ids.end(), app->id) == ids.end()) continue;
    found.push_back(RunningApplication{pid, app->name});
  }
  return found;
}

}  // namespace platform
