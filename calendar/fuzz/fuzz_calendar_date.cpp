// The date reader and the other command-line readers on any text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "calendar/commands.h"
#include "calendar/dates.h"
#include "calendar/links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto instant = calendar::internetDate(text)) {
    if (!std::isfinite(*instant)) std::abort();
  }
  if (text.find('\0') == std::string::npos) (void)calendar::number(text);
  (void)calendar::email(text);
  return 0;
}
