// voxtrail: watches video call pages, records them into snapshot files and replays them.

#include <cstdio>
#include <string>
#include <vector>

#include "watcher/log.h"
#include "watcher/modes.h"
#include "watcher/options.h"
#include "watcher/settings.h"

int main(int argc, char** argv) {
  using namespace voxtrail;
  // Every setting is fixed before the mode starts, and the "--log" file is opened and
  // trimmed whichever mode runs.
  const Settings settings = readSettings(std::vector<std::string>(argv, argv + argc));
  Log log(settings.logPath, settings.debug);

  const Mode mode = chooseMode(settings);
  switch (mode.kind) {
    case Mode::Kind::replay:
      replay(mode.path, settings, log);
    case Mode::Kind::record:
      snapshot(mode.path, mode.seconds, settings);
    case Mode::Kind::live:
      live(settings, log);
    case Mode::Kind::badSeconds:
      break;
  }
  // Checked before the snapshot file is opened, so nothing is created or emptied.
  std::fputs(secondsMessage.data(), stderr);
  return 2;
}
