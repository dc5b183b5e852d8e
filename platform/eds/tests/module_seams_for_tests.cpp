#include "platform/eds/module_seams.h"

namespace platform {

const ModuleSeams& moduleSeams() {
  // The first query holds the registry while the watcher's own first use of it comes late,
  // whatever the machine's load makes of the threads' order; and the instance bound is small
  // enough for a calendar to pass it within the deadlines of a slow machine's server.
  static constexpr ModuleSeams seams{800, 400, 1000};
  return seams;
}

}  // namespace platform
