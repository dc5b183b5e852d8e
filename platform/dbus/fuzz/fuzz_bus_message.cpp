// Message headers as a bus (or anything that answers on its socket) might send them.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dbus/bus_ping.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A stream of messages, read as the ping reads them: one after another until one fails.
  while (size > 0) {
    platform::BusMessage message;
    if (platform::parseBusMessage(data, size, message) != platform::BusParse::done) break;
    if (message.length == 0 || message.length > size) __builtin_trap();
    data += message.length;
    size -= message.length;
  }
  platform::busSocket(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
