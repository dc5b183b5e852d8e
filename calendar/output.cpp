#include "calendar/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace calendar {

std::optional<std::string> serialise(const nlohmann::json& object) {
  try {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void emitTo(std::FILE* out, const nlohmann::json& object) {
  std::optional<std::string> text = serialise(object);
  if (!text) return;
  text->push_back('\n');
  std::fwrite(text->data(), 1, text->size(), out);
  std::fflush(out);
}

void emit(const nlohmann::json& object) {
  emitTo(stdout, object);
}

int fail(const std::string& message, int code) {
  emit({{"type", "error"}, {"message", message}});
  return code;
}

bool outputLost() {
  return std::fflush(stdout) != 0 || std::ferror(stdout);
}

void holdStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, as the lower ones are taken.
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

}  // namespace calendar
