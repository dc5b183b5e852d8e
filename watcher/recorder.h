#pragma once
// The snapshot recorder: looks at the browsers every poll interval and writes what it sees
// into a snapshot file, without any detection.

#include <cstdio>
#include <string>

#include "watcher/system_access.h"

namespace voxtrail {

// Records polls into `path` for `seconds` (finite, not negative) and returns the exit
// status: 0 after the summary line on `out`, 2 after a "voxtrail: " message on `err` when
// accessibility is not allowed (the file is not touched) or the file cannot be written.
int record(const std::string& path, double seconds, Machine& machine, PollClock& clock, std::FILE* out,
           std::FILE* err);

}  // namespace voxtrail
