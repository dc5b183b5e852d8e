// The decoding of accessibility-bus replies over bodies from the input: the first byte picks
// the reply type, the rest is its serialised data, trusted by nobody (GLib checks it is in
// normal form only as it is read). Then the decoded pieces go through the attribute mapping.

#include <gio/gio.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "platform/atspi_bus.h"
#include "platform/atspi_decode.h"

namespace {

using namespace platform::atspi;

constexpr std::array types = {"(a(so))", "(u)", "(s)", "(v)", "((iiii))", "(a{ss})", "(a{sv})"};
constexpr std::array attributes = {"AXRole",  "AXSubrole",     "AXDOMClassList", "AXDOMIdentifier",
                                   "AXTitle", "AXValue",       "AXDescription",  "AXPosition",
                                   "AXSize",  "AXChildren",    "AXWindows"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Gio* api = gio();
  if (!api) std::abort();  // the fuzzer needs GIO
  if (size == 0) return 0;
  const char* typeText = types[data[0] % types.size()];
  GBytes* bytes = g_bytes_new(data + 1, size - 1);  // a copy, aligned as GVariant wants
  GVariant* reply = g_variant_ref_sink(g_variant_new_from_bytes(type(typeText), bytes, FALSE));
  g_bytes_unref(bytes);

  Facts facts;
  facts.children = decodeRefs(*api, reply);
  facts.role = decodeUint(*api, reply);
  (void)decodeString(*api, reply);
  (void)decodeBooleanProperty(*api, reply);
  facts.extents = decodeExtents(*api, reply);
  facts.attributes = decodeAttributes(*api, reply);
  facts.properties = decodeProperties(*api, reply);
  if (!facts.role && size > 1) facts.role = data[1];
  for (const char* attribute : attributes) (void)attributeValue(attribute, facts);
  if (std::optional<std::string> text = decodeString(*api, reply)) (void)urlOf(*text);
  g_variant_unref(reply);
  return 0;
}
