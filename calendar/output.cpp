#include "calendar/output.h"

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

}  // namespace calendar
