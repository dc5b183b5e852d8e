#pragma once
// Replay of a snapshot file through the detector, as the bytes of the file and the
// streams it writes to, so that tests and the fuzzer run exactly what the mode runs.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <simdjson.h>

#include "capture/node.h"
#include "detection/detector.h"
#include "shared/log.h"
#include "shared/settings.h"

namespace voxtrail {

// Fills up to `size` bytes at `into` with the next bytes of the document and gives how
// many (0 at its end), or absent when it cannot be read.
using ReadBytes = std::function<std::optional<size_t>(char* into, size_t size)>;

// The size of the read buffer: it grows only to hold a single value larger than itself.
inline constexpr size_t readBuffer = size_t{1} << 20;

// Replays the document that `read` gives and returns the exit status: 0 when every poll
// was replayed, 2 after writing "voxtrail: <path> is not a snapshot" to `err` when it is
// not a snapshot. The document is read once, through a buffer of `buffer` bytes, and every
// poll is parsed once and replayed as soon as it is read; what the replay writes to `out`
// and the log is held back until the whole document is known to be a snapshot, so that
// nothing at all is written for a file that is not one. Memory stays bounded by the
// largest poll, not the file.
//
// Decodes only what the detector reads: the whole poll on discovery polls, only the
// looked-up subtrees on the others. The plain replay that it must match event for event and
// note for note is watcher/plain_replay.h.

// One replayed poll as a watcher of the replay sees it, right after the detector's calls for
// it. Everything it points at is valid only during the call.
struct ReplayedPoll {
  size_t index = 0;
  int64_t at = 0;
  bool discovery = false;
  // Whether the sample read the followed tiles: not when the call's tab was hidden before it
  // began (see Detector::sample).
  bool sampled = false;
  const std::vector<Area>* areas = nullptr;  // the decoded areas, on discovery polls only
  const Lookup* lookup = nullptr;            // the lookup the sample read the tiles through
  const Detector* detector = nullptr;
};
using PollObserver = std::function<void(const ReplayedPoll&)>;

// With `observe` set, it is called once after every poll, and nothing is held back: the
// observer sees each poll as it is replayed, before the end of the document shows whether it
// is a snapshot, and what the replay writes goes out as it comes, so the "started" note, which
// needs the number of polls, follows the last poll instead of leading.
int replayStream(const ReadBytes& read, const std::string& path, const Settings& settings, Log& log,
                 std::FILE* out, std::FILE* err, size_t buffer = readBuffer,
                 const PollObserver& observe = {});

// replayStream on bytes in memory (their padding need not be readable).
int replaySnapshot(const simdjson::padded_string& bytes, const std::string& path, const Settings& settings,
                   Log& log, std::FILE* out, std::FILE* err);
// replaySnapshot with an observer (see replayStream).
int replayObserved(const simdjson::padded_string& bytes, const std::string& path, const Settings& settings,
                   Log& log, std::FILE* out, std::FILE* err, const PollObserver& observe);

// What every replay writes: the "is not a snapshot" message for `path`, and the "started"
// note of a replay of `polls` polls, the first at `at`.
void notASnapshot(const std::string& path, std::FILE* err);
void startedNote(size_t polls, int64_t at, const Settings& settings, Log& log);

}  // namespace voxtrail
