// The decoding of accessibility-bus replies over messages from the input: the input picks the
// reply's body type, the rest is the body as it would come over the bus, trusted by nobody.
// libdbus checks the message as it would on the connection; what it lets through is decoded,
// and the decoded pieces go through the attribute mapping, and a decoded text through the
// cutting of Gecko's text into runs and lines, placed among a number of children.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "platform/atspi/atspi_decode.h"
#include "platform/atspi/atspi_gecko.h"

namespace {

using namespace platform::atspi;

constexpr std::array signatures = {"a(so)", "u", "s", "v", "(iiii)", "a{ss}", "a{sv}", "iiii", "sii", "au"};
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
  FuzzedDataProvider input(data, size);
  const char* signature = signatures[input.ConsumeIntegralInRange<size_t>(0, signatures.size() - 1)];
  const uint8_t role = input.ConsumeIntegral<uint8_t>();
  const size_t children = input.ConsumeIntegralInRange<size_t>(0, 64);
  const int32_t lineStart = input.ConsumeIntegral<int32_t>(), lineEnd = input.ConsumeIntegral<int32_t>();
  const std::vector<uint8_t> body = input.ConsumeRemainingBytes<uint8_t>();
  const std::vector<uint8_t> wire = reply(signature, body.data(), body.size());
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
  (void)decodeStringProperty(*api, message);
  (void)decodeStates(*api, message);
  facts.extents = decodeExtents(*api, message);
  const std::optional<Extents> box = decodeBox(*api, message);
  (void)spanning(box, facts.extents);
  facts.attributes = decodeAttributes(*api, message);
  facts.properties = decodeProperties(*api, message);
  if (!facts.role) facts.role = role;
  for (const char* attribute : attributes) (void)attributeValue(attribute, facts);
  if (std::optional<std::string> text = decodeString(*api, message)) {
    (void)urlOf(*text);
    const TextRuns runs = textRuns(*text);
    for (const TextRun& run : runs.runs)
      (void)splitAtLines(run, TextSpan{"", lineStart, lineEnd}, TextSpan{"", lineEnd, lineStart});
    (void)interleaved(children, runs.runs, runs.embedded);
  }
  if (std::optional<TextSpan> span = decodeTextSpan(*api, message)) {
    const TextRuns runs = textRuns(span->text);
    for (const TextRun& run : runs.runs) (void)splitAtLines(run, span, span);
  }
  dbus_message_unref(message);
  return 0;
}
