#pragma once
// The replay done the plain way, kept for the tests and the fuzzer as the reference that the
// streaming replay (watcher/replay.h) must match event for event and note for note.

#include <cstdio>
#include <string>

#include <simdjson.h>

#include "shared/log.h"
#include "shared/settings.h"

namespace voxtrail {

// replaySnapshot done with one parse of the whole document and a full decode with a complete
// lookup map on every poll. Slower, larger, and limited to the 4 GB the parser takes at once.
int replaySnapshotPlainly(const simdjson::padded_string& bytes, const std::string& path,
                          const Settings& settings, Log& log, std::FILE* out, std::FILE* err);

}  // namespace voxtrail
