#pragma once
// Replay of a snapshot file through the detector, as the bytes of the file and the
// streams it writes to, so that tests and the fuzzer run exactly what the mode runs.

#include <cstdio>
#include <string>

#include <simdjson.h>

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

// The same replay done the plain way: one parse of the whole document and a full decode
// with a complete lookup map on every poll. Slower and larger; kept as the reference
// that replaySnapshot must match event for event and note for note.
int replaySnapshotPlainly(const simdjson::padded_string& bytes, const std::string& path,
                          const Settings& settings, Log& log, std::FILE* out, std::FILE* err);

}  // namespace voxtrail
