#include "shared/output.h"

#include "watcher/snapshot.h"

namespace voxtrail {

bool emit(const nlohmann::json& object, std::FILE* out) {
  std::optional<std::string> line = serialise(object);
  if (!line) return false;
  line->push_back('\n');
  const bool written = std::fwrite(line->data(), 1, line->size(), out) == line->size();
  return std::fflush(out) == 0 && written;
}

int64_t milliseconds(std::chrono::system_clock::time_point moment) {
  // duration_cast truncates toward zero, before 1970 too.
  return std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
}

}  // namespace voxtrail
