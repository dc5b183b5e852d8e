#pragma once
// Runs one replay core on bytes in memory and keeps what it wrote: shared by the tests and
// the fuzzer that compare the streaming replay with the plain one.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "shared/log.h"
#include "shared/settings.h"
#include "watcher/plain_replay.h"
#include "watcher/replay.h"

namespace voxtrail {

struct Captured {
  int status = -1;
  std::string out, err;  // events, and the "--debug" notes with any message
};

using Replayer = int (*)(const simdjson::padded_string&, const std::string&, const Settings&, Log&,
                         std::FILE*, std::FILE*);

// The streaming replay reading 7 bytes at a time through a buffer of 64 bytes, so that
// every value is cut across reads and the buffer has to grow for every poll.
inline int replayInPieces(const simdjson::padded_string& bytes, const std::string& path,
                          const Settings& settings, Log& log, std::FILE* out, std::FILE* err) {
  size_t at = 0;
  const ReadBytes read = [&bytes, &at](char* into, size_t size) -> std::optional<size_t> {
    const size_t count = std::min({size, bytes.size() - at, size_t{7}});
    std::memcpy(into, bytes.data() + at, count);
    at += count;
    return count;
  };
  return replayStream(read, path, settings, log, out, err, 64);
}

// What `replayer` (a Replayer, or any callable taking the same arguments) wrote and returned.
template <typename Replay>
Captured capture(Replay&& replayer, const simdjson::padded_string& bytes, const Settings& settings) {
  char* outText = nullptr;
  char* errText = nullptr;
  size_t outSize = 0, errSize = 0;
  std::FILE* out = open_memstream(&outText, &outSize);
  std::FILE* err = open_memstream(&errText, &errSize);
  Captured result;
  {
    Log log(std::nullopt, true, err);
    result.status = replayer(bytes, "recording", settings, log, out, err);
  }
  std::fclose(out);
  std::fclose(err);
  result.out.assign(outText, outSize);
  result.err.assign(errText, errSize);
  std::free(outText);
  std::free(errText);
  return result;
}

}  // namespace voxtrail
