#include "shared/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace voxtrail {

std::optional<std::string> serialise(const nlohmann::json& value) {
  using nlohmann::json;
  std::string text;
  try {
    // The library's writer recurses once per level, which a tree as deep as the reader
    // accepts is enough to overflow; so the structure is walked here with an explicit
    // stack and only the scalars and keys go through the library's writer.
    nlohmann::detail::serializer<json> scalars(nlohmann::detail::output_adapter<char>(text), ' ',
                                               json::error_handler_t::strict);
    struct Open {
      const json* container;
      json::const_iterator next;
    };
    std::vector<Open> stack;
    const auto start = [&](const json& item) {
      if (item.is_object() || item.is_array()) {
        text.push_back(item.is_object() ? '{' : '[');
        stack.push_back({&item, item.cbegin()});
      } else {
        scalars.dump(item, false, false, 0);
      }
    };
    start(value);
    while (!stack.empty()) {
      Open& top = stack.back();
      const bool object = top.container->is_object();
      if (top.next == top.container->cend()) {
        text.push_back(object ? '}' : ']');
        stack.pop_back();
        continue;
      }
      if (top.next != top.container->cbegin()) text.push_back(',');
      if (object) {
        scalars.dump(json(top.next.key()), false, false, 0);
        text.push_back(':');
      }
      const json& item = *top.next;
      ++top.next;
      start(item);  // may grow the stack: `top` is not used after this
    }
  } catch (const json::exception&) {
    return std::nullopt;  // invalid UTF-8 in a string
  }
  // A "/" only ever occurs inside a JSON string, so this escapes exactly those.
  size_t slashes = 0;
  for (char c : text) slashes += c == '/';
  if (slashes == 0) return text;
  std::string escaped;
  escaped.reserve(text.size() + slashes);
  for (char c : text) {
    if (c == '/') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

bool emit(const nlohmann::json& object, std::FILE* out) {
  std::optional<std::string> line = serialise(object);
  if (!line) return false;
  line->push_back('\n');
  const bool written = std::fwrite(line->data(), 1, line->size(), out) == line->size();
  return std::fflush(out) == 0 && written;
}

void holdStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, as the lower ones are taken.
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

int64_t milliseconds(std::chrono::system_clock::time_point moment) {
  // duration_cast truncates toward zero, before 1970 too.
  return std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
}

}  // namespace voxtrail
