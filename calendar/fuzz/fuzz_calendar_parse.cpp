// The parse command's input: any bytes must give link objects or the error, never a fault,
// and every answer must serialise.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "calendar/output.h"
#include "calendar/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto events = calendar::parsedEvents(input);
  if (events) {
    // Input strings are valid UTF-8 and links are cut from them on character boundaries.
    if (!calendar::serialise(*events)) std::abort();
  }
  return 0;
}
