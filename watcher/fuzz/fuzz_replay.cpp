// Replays arbitrary bytes as a snapshot file, the fast way and the plain way, and stops
// when the two differ in status, events or notes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "watcher/log.h"
#include "watcher/replay.h"
#include "watcher/settings.h"

namespace {

struct Captured {
  int status = -1;
  std::string out, err;
};

Captured capture(bool fast, const simdjson::padded_string& bytes, const voxtrail::Settings& settings) {
  char* outText = nullptr;
  char* errText = nullptr;
  size_t outSize = 0, errSize = 0;
  std::FILE* out = open_memstream(&outText, &outSize);
  std::FILE* err = open_memstream(&errText, &errSize);
  Captured result;
  {
    voxtrail::Log log(std::nullopt, true, err);
    result.status = fast ? voxtrail::replaySnapshot(bytes, "fuzz", settings, log, out, err)
                         : voxtrail::replaySnapshotPlainly(bytes, "fuzz", settings, log, out, err);
  }
  std::fclose(out);
  std::fclose(err);
  result.out.assign(outText, outSize);
  result.err.assign(errText, errSize);
  std::free(outText);
  std::free(errText);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const simdjson::padded_string bytes(reinterpret_cast<const char*>(data), size);
  voxtrail::Settings settings;
  settings.ignore = size % 2 ? "bob martin" : "";
  const Captured fast = capture(true, bytes, settings);
  const Captured plain = capture(false, bytes, settings);
  if (fast.status != plain.status || fast.out != plain.out || fast.err != plain.err) {
    std::fprintf(stderr, "fast and plain replay differ\nfast %d\n%s%s\nplain %d\n%s%s\n", fast.status,
                 fast.out.c_str(), fast.err.c_str(), plain.status, plain.out.c_str(), plain.err.c_str());
    std::abort();
  }
  return 0;
}
