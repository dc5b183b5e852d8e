// voxtrail: watches video call pages, records them into snapshot files and replays them.

#include <cstdio>
#include <string>
#include <vector>

#include "analysis/names.h"
#include "capture/elements.h"
#include "capture/microphone.h"
#include "platform/accessibility.h"
#include "platform/audio_processes.h"
#include "platform/process_paths.h"
#include "platform/running_applications.h"
#include "shared/log.h"
#include "shared/output.h"
#include "shared/settings.h"
#include "watcher/modes.h"
#include "watcher/options.h"
#include "watcher/system_access.h"

int main(int argc, char** argv) {
  using namespace voxtrail;
  holdStandardDescriptors();
  // Asked for by a person, never by the host: answered before anything is opened or created.
  const std::vector<std::string> arguments(argv, argv + argc);
  switch (infoRequest(arguments, valuedOptions())) {
    case Info::help:
      std::fwrite(voxtrailUsage.data(), 1, voxtrailUsage.size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case Info::version:
      std::printf("voxtrail %.*s\n", static_cast<int>(version().size()), version().data());
      return std::fflush(stdout) == 0 ? 0 : 1;
    case Info::none:
      break;
  }
  // Every setting is fixed before the mode starts, and the "--log" file is opened and
  // trimmed whichever mode runs.
  const Settings settings = readSettings(arguments);
  // A strategy that is none would find no tiles at all: a mistyped command line, refused
  // before anything is opened or created.
  if (settings.only && !knownStrategy(*settings.only)) {
    std::fwrite(strategyMessage.data(), 1, strategyMessage.size(), stderr);
    return 2;
  }
  const Mode mode = chooseMode(settings);
  // The recording being replayed or written is never the log, which would be trimmed or
  // appended to it.
  Log log(settings.logPath, settings.debug, stderr,
          mode.kind == Mode::Kind::live ? std::nullopt : std::optional<std::string>(mode.path));
  compilePersonLabels();

  // The registry and the host's bundle exist before any mode, as do the services they read.
  const auto accessibility = platform::systemAccessibility();
  const auto applications = platform::systemRunningApplications();
  const auto paths = platform::systemProcessPaths();
  const auto audio = platform::systemAudioProcesses();
  Elements elements;
  Machine machine{Sources{*accessibility, *applications, *paths, *audio}, elements, ownAppPath(*paths)};

  switch (mode.kind) {
    case Mode::Kind::replay:
      replay(mode.path, settings, log);
    case Mode::Kind::record:
      snapshot(mode.path, mode.seconds, settings, machine);
    case Mode::Kind::live:
      live(settings, log, machine);
    case Mode::Kind::badSeconds:
      break;
  }
  // Checked before the snapshot file is opened, so nothing is created or emptied.
  std::fputs(secondsMessage.data(), stderr);
  return 2;
}
