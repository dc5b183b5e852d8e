#include "platform/eds/module_seams.h"

namespace platform {

const ModuleSeams& moduleSeams() {
  // No waits; an instance bound far beyond any real window of meetings.
  static constexpr ModuleSeams seams{0, 0, 50000};
  return seams;
}

}  // namespace platform
