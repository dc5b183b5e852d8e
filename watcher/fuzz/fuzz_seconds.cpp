// The "--seconds" reader, checked against an independent reading of plain decimals: it takes
// decimals only.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "watcher/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<double> seconds = voxtrail::readSeconds(text);
  if (seconds) {
    if (text.empty() || std::string_view(" \t\n\v\f\r").find(text.front()) != std::string_view::npos)
      std::abort();
    if (text.find_first_not_of("0123456789+-.eE") != std::string_view::npos) std::abort();
    if (!std::isfinite(*seconds) || *seconds < 0 || std::signbit(*seconds)) std::abort();
  }
  // A text made only of digits, points and exponents reads the same through from_chars.
  const bool plain = !text.empty() && text.front() != '+' &&
                     text.find_first_not_of("0123456789.eE-") == std::string_view::npos;
  if (!plain) return 0;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return 0;  // the two may differ on tiny values
  const bool whole = error == std::errc{} && end == text.data() + text.size();
  const bool expected = whole && std::isfinite(value) && value >= 0;
  if (seconds.has_value() != expected) std::abort();
  if (seconds && *seconds != value) std::abort();
  return 0;
}
