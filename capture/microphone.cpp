#include "capture/microphone.h"

#include <unistd.h>

#include <set>

#include "capture/discovery.h"

namespace voxtrail {

std::optional<std::string> ownAppPath(platform::ProcessPaths& paths) {
  return appPath(paths, static_cast<int>(::getppid()));
}

std::vector<std::string> micApps(platform::AudioProcesses& audio, platform::ProcessPaths& paths,
                                 const std::optional<std::string>& ownApp) {
  std::set<std::string> names;  // byte order of UTF-8 is the order of the scalar values
  for (int pid : audio.capturingInput()) {
    const std::optional<std::string> bundle = appPath(paths, pid);
    if (!bundle || (ownApp && *ownApp == *bundle)) continue;
    names.insert(appName(paths, *bundle));
  }
  return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace voxtrail
