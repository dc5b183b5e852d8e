#pragma once
// Replay of a snapshot file through the detector, as the bytes of the file and the
// streams it writes to, so that tests and the fuzzer run exactly what the mode runs.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <simdjson.h>

#include "capture/node.h"
#include "detection/detector.h"
#include "watcher/log.h"
#include "watcher/settings.h"

namespace voxtrail {

// Replays the document in `bytes` (its padding must be readable) and returns the exit
// status: 0 when every poll was replayed, 2 after writing "voxtrail: <path> is not a
// snapshot" to `err` when the bytes are not a snapshot. Nothing is written to `out`,
// `err` or the log before the whole document is known to be valid.
//
// Parses one poll at a time and decodes only what the detector reads: the whole poll on
// discovery polls, only the looked-up subtrees on the others.
int replaySnapshot(const simdjson::padded_string& bytes, const std::string& path, const Settings& settings,
                   Log& log, std::FILE* out, std::FILE* err);

// One replayed poll as a watcher of the replay sees it, right after the detector's calls for
// it. Everything it points at is valid only during the call.
struct ReplayedPoll {
  size_t index = 0;
  int64_t at = 0;
  bool discovery = false;
  const std::vector<Area>* areas = nullptr;  // the decoded areas, on discovery polls only
  const Lookup* lookup = nullptr;            // the lookup the sample read the tiles through
  const Detector* detector = nullptr;
};
using PollObserver = std::function<void(const ReplayedPoll&)>;

// The same replay, calling `observe` (when set) once after every poll.
int replaySnapshot(const simdjson::padded_string& bytes, const std::string& path, const Settings& settings,
                   Log& log, std::FILE* out, std::FILE* err, const PollObserver& observe);

// The same replay done the plain way: one parse of the whole document and a full decode
// with a complete lookup map on every poll. Slower and larger; kept as the reference
// that replaySnapshot must match event for event and note for note.
int replaySnapshotPlainly(const simdjson::padded_string& bytes, const std::string& path,
                          const Settings& settings, Log& log, std::FILE* out, std::FILE* err);

}  // namespace voxtrail
