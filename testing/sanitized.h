#pragma once
// Whether this build runs under AddressSanitizer, whose own memory (shadow, quarantine of freed
// blocks) tests of a program's memory must leave room for, or leave out.

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

}  // namespace testing_support
