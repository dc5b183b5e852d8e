// What a peer on the accessibility bus writes, as the connections read it: the input is the
// stream of bytes, cut into reads at the places its first byte picks, framed and unpacked
// message by message; every message unpacked is decoded as each kind of reply.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/atspi/atspi_bus.h"
#include "platform/atspi/atspi_decode.h"

using namespace platform::atspi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Dbus* api = dbus();
  if (!api) std::abort();  // the fuzzer needs libdbus
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64 * 17;  // from 1 byte to more than a whole reply
  const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string held;
  std::vector<DBusMessage*> messages;
  for (size_t at = 0; at < stream.size(); at += piece) {
    held.append(stream, at, piece);
    const std::optional<size_t> taken = unpackMessages(*api, held, messages);
    if (!taken) break;
    if (*taken > held.size()) std::abort();
    held.erase(0, *taken);
  }
  for (DBusMessage* message : messages) {
    Facts facts;
    facts.children = decodeRefs(*api, message);
    (void)decodeRefs(*api, message, maxChildren, ":1.1");
    (void)departed(*api, message);
    facts.role = decodeUint(*api, message);
    facts.extents = decodeExtents(*api, message);
    facts.properties = decodeProperties(*api, message);
    (void)decodeString(*api, message);
    api->messageUnref(message);
  }
  return 0;
}
