// The ASCII link matcher against ICU: on any ASCII window both must find the same match.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "calendar/links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view window(reinterpret_cast<const char*>(data), size);
  if (size > 4096) return 0;
  for (const char c : window) {
    if (static_cast<unsigned char>(c) >= 0x80) return 0;
  }
  if (calendar::asciiLinkLength(window) != calendar::icuLinkLength(window)) std::abort();
  return 0;
}
