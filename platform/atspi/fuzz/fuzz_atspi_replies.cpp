// The decoding of accessibility-bus replies over messages from the input: the first byte picks
// the reply's body type, the rest is the body as it would come over the bus, trusted by
// nobody. libdbus checks the message as it would on the connection; what it lets through is
// decoded, and the decoded pieces go through the attribute mapping.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/atspi/atspi_decode.h"

namespace {

using namespace platform::atspi;

constexpr std::array signatures = {"a(so)", "u", "s", "v", "(iiii)", "a{ss}", "a{sv}"};
constexpr std::array attributes = {"AXRole",  "AXSubrole",  "AXDOMClassList", "AXDOMIdentifier",
                                   "AXTitle", "AXValue",    "AXDescription",  "AXPosition",
                                   "AXSize",  "AXChildren", "AXWindows"};

void u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A little-endian method return to serial 1 with this signature and body.
std::vector<uint8_t> reply(const char* signature, const uint8_t* body, size_t size) {
  std::vector<uint8_t> out = {'l', DBUS_MESSAGE_TYPE_METHOD_RETURN, 0, 1};
  u32(out, static_cast<uint32_t>(size));
  u32(out, 2);  // serial
  const size_t fieldsAt = out.size();
  u32(out, 0);  // the fields' length, filled in below
  out.insert(out.end(), {DBUS_HEADER_FIELD_REPLY_SERIAL, 1, 'u', 0});
  u32(out, 1);
  out.insert(out.end(), {DBUS_HEADER_FIELD_SIGNATURE, 1, 'g', 0});
  out.push_back(static_cast<uint8_t>(std::strlen(signature)));
  out.insert(out.end(), signature, signature + std::strlen(signature) + 1);
  const auto fields = static_cast<uint32_t>(out.size() - fieldsAt - 4);
  for (int i = 0; i < 4; ++i)
    out[fieldsAt + static_cast<size_t>(i)] = static_cast<uint8_t>(fields >> (8 * i));
  while (out.size() % 8) out.push_back(0);
  out.insert(out.end(), body, body + size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Dbus* api = dbus();
  if (!api) std::abort();  // the fuzzer needs libdbus
  if (size == 0) return 0;
  const std::vector<uint8_t> wire = reply(signatures[data[0] % signatures.size()], data + 1, size - 1);
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* message = dbus_message_demarshal(reinterpret_cast<const char*>(wire.data()),
                                                static_cast<int>(wire.size()), &error);
  dbus_error_free(&error);
  if (!message) return 0;  // refused, as the connection would refuse it

  Facts facts;
  facts.children = decodeRefs(*api, message);
  facts.role = decodeUint(*api, message);
  (void)decodeString(*api, message);
  (void)decodeBooleanProperty(*api, message);
  facts.extents = decodeExtents(*api, message);
  facts.attributes = decodeAttributes(*api, message);
  facts.properties = decodeProperties(*api, message);
  if (!facts.role && size > 1) facts.role = data[1];
  for (const char* attribute : attributes) (void)attributeValue(attribute, facts);
  if (std::optional<std::string> text = decodeString(*api, message)) (void)urlOf(*text);
  dbus_message_unref(message);
  return 0;
}
