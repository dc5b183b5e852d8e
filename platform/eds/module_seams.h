#pragma once
// The few figures in which the tests' build of the calendar module differs from the module
// itself. Each build links one definition of `moduleSeams()`: the module's own
// (module_seams.cpp) or the tests' (tests/module_seams_for_tests.cpp).

#include <cstddef>

namespace platform {

struct ModuleSeams {
  unsigned queryHoldsMs;   // how long a query holds the source registry before it asks
  unsigned watcherLateMs;  // how late the watcher's first use of the registry comes
  size_t instanceLimit;    // the most instances one calendar gives one query
};

const ModuleSeams& moduleSeams();

}  // namespace platform
