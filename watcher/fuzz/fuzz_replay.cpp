// Replays arbitrary bytes as a snapshot file, streaming (in one read, and in small
// pieces through a small buffer) and the plain way, and stops when they differ in status,
// events or notes. The input's size picks the settings:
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
  const voxtrail::Captured plain = voxtrail::capture(voxtrail::replaySnapshotPlainly, bytes, settings);
  for (const voxtrail::Replayer replayer : {voxtrail::replaySnapshot, voxtrail::replayInPieces}) {
    const voxtrail::Captured streaming = voxtrail::capture(replayer, bytes, settings);
    if (streaming.status != plain.status || streaming.out != plain.out || streaming.err != plain.err) {
      std::fprintf(stderr, "streaming (%s) and plain replay differ\nstreaming %d\n%s%s\nplain %d\n%s%s\n",
                   replayer == voxtrail::replaySnapshot ? "one read" : "pieces", streaming.status,
                   streaming.out.c_str(), streaming.err.c_str(), plain.status, plain.out.c_str(),
                   plain.err.c_str());
      std::abort();
    }
  }
  return 0;
}
