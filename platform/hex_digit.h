#pragma once

// The value of one hexadecimal digit, as escapes in bus addresses, unit names and links write
// them.

namespace platform {

// 0 to 15, or -1 when `c` is not a hexadecimal digit (either case).
constexpr int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace platform
