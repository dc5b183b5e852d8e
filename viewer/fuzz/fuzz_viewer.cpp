// Renders arbitrary bytes as a recording and stops when the viewer's status differs from
// the replay's, or when its page lets any text out of the data element.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "viewer/viewer.h"
#include "watcher/tests/replay_capture.h"

namespace {

size_t occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const simdjson::padded_string bytes(reinterpret_cast<const char*>(data), size);
  voxtrail::Settings settings;
  settings.ignore = size % 2 ? "bob martin" : "";
  if (size % 3 == 1) settings.only = "layout";
  std::FILE* err = std::tmpfile();
  std::string html;
  const int status = voxtrail::viewer::render(bytes, "recording", settings, html, err);
  std::fclose(err);
  const voxtrail::Captured replayed = voxtrail::capture(voxtrail::replaySnapshot, bytes, settings);
  if (status != replayed.status) {
    std::fprintf(stderr, "viewer status %d, replay status %d\n", status, replayed.status);
    std::abort();
  }
  if (status != 0) {
    if (!html.empty()) std::abort();
    return 0;
  }
  const std::string open = "<script type=\"application/json\" id=\"data\">";
  const size_t from = html.find(open);
  const size_t to = html.find("</script>", from);
  if (from == std::string::npos || to == std::string::npos ||
      html.substr(from + open.size(), to - from - open.size()).find('<') != std::string::npos ||
      occurrences(html, "<script") != 2) {
    std::fputs("the page's data element is broken\n", stderr);
    std::abort();
  }
  return 0;
}
