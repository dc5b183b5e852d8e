#pragma once
// Runs one replay core on bytes in memory and keeps what it wrote: shared by the tests and
// the fuzzer that compare the fast replay with the plain one.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "watcher/log.h"
#include "watcher/replay.h"
#include "watcher/settings.h"

namespace voxtrail {

struct Captured {
  int status = -1;
  std::string out, err;  // events, and the "--debug" notes with any message
};

using Replayer = int (*)(const simdjson::padded_string&, const std::string&, const Settings&, Log&,
                         std::FILE*, std::FILE*);

inline Captured capture(Replayer replayer, const simdjson::padded_string& bytes, const Settings& settings) {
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
