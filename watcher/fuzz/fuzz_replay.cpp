// Replays arbitrary bytes as a snapshot file, the fast way and the plain way, and stops
// when the two differ in status, events or notes. The input's size picks the settings:
// the ignored name, the one tile-finding strategy tried (or all), and the probe class.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "watcher/tests/replay_capture.h"

namespace {

const std::array<std::optional<std::string>, 6> strategies = {std::nullopt, "class",    "layout",
                                                              "labels",     "repeated", "none"};
// The tiles' root class, an inner class of every tile, one of the speaker's tile only.
const std::array<std::string, 4> probeClasses = {"kssMZb", "notranslate", "DJUG7x", "gjg47c"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const simdjson::padded_string bytes(reinterpret_cast<const char*>(data), size);
  voxtrail::Settings settings;
  settings.ignore = size % 2 ? "bob martin" : "";
  settings.only = strategies[size / 2 % strategies.size()];
  settings.probeClass = probeClasses[size / 12 % probeClasses.size()];
  const voxtrail::Captured fast = voxtrail::capture(voxtrail::replaySnapshot, bytes, settings);
  const voxtrail::Captured plain = voxtrail::capture(voxtrail::replaySnapshotPlainly, bytes, settings);
  if (fast.status != plain.status || fast.out != plain.out || fast.err != plain.err) {
    std::fprintf(stderr, "fast and plain replay differ\nfast %d\n%s%s\nplain %d\n%s%s\n", fast.status,
                 fast.out.c_str(), fast.err.c_str(), plain.status, plain.out.c_str(), plain.err.c_str());
    std::abort();
  }
  return 0;
}
