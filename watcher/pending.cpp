// The modes this build does not have yet: each says so and fails, never pretending to run.

#include <cstdio>
#include <cstdlib>

#include "watcher/modes.h"

namespace voxtrail {
namespace {

[[noreturn]] void unavailable(const char* mode) {
  std::fprintf(stderr, "voxtrail: %s is not available in this build\n", mode);
  std::exit(1);
}

}  // namespace

void snapshot(const std::string&, double, const Settings&) {
  unavailable("recording");
}

void live(const Settings&, Log&) {
  unavailable("live watching");
}

}  // namespace voxtrail
