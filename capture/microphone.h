#pragma once
// The applications capturing audio input at this moment, by name, without the host.

#include <optional>
#include <string>
#include <vector>

#include "platform/audio_processes.h"
#include "platform/process_paths.h"

namespace voxtrail {

// The application path of the parent process (the host application), or absent when the
// parent belongs to no application (outside any bundle; on Linux, of no desktop entry).
std::optional<std::string> ownAppPath(platform::ProcessPaths& paths);

// The names of the applications whose processes capture input, each once, sorted by plain
// comparison; processes of no application and those of `ownApp` are left out. Empty when the
// system cannot be asked.
std::vector<std::string> micApps(platform::AudioProcesses& audio, platform::ProcessPaths& paths,
                                 const std::optional<std::string>& ownApp);

}  // namespace voxtrail
