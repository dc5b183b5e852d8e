#include "platform/dbus/bus_address.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/hex_digit.h"

namespace platform {
namespace {

std::optional<std::string> unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

bool isSocket(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

std::optional<std::string> busSocket(const std::string& address) {
  std::size_t start = 0;
  while (start < address.size()) {
    const std::size_t end = std::min(address.find(';', start), address.size());
    const std::string entry = address.substr(start, end - start);
    start = end + 1;
    if (entry.rfind("unix:", 0) != 0) continue;
    std::size_t keyStart = 5;
    while (keyStart < entry.size()) {
      const std::size_t keyEnd = std::min(entry.find(',', keyStart), entry.size());
      const std::string pair = entry.substr(keyStart, keyEnd - keyStart);
      keyStart = keyEnd + 1;
      const std::size_t equals = pair.find('=');
      if (equals == std::string::npos) continue;
      const std::string key = pair.substr(0, equals);
      std::optional<std::string> value = unescape(pair.substr(equals + 1));
      if (!value || value->empty()) continue;
      if (key == "path") return value;
      if (key == "abstract") return std::string(1, '\0') + *value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> sessionBusAddress() {
  const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (given && *given) {
    const std::string address = given;
    if (address.find("autolaunch:") != std::string::npos) return std::nullopt;  // would start a bus
    // One socket path that is not there: connecting could only fail, after loading a library.
    const std::optional<std::string> socket = busSocket(address);
    if (address.find(';') == std::string::npos && socket && socket->front() != '\0' && !isSocket(*socket))
      return std::nullopt;
    return address;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  if (!isSocket(socket)) return std::nullopt;
  return "unix:path=" + socket;
}

}  // namespace platform
