#pragma once
// Internal to the analysis library: the forms of the name rules that take work already done
// by the caller (a lower-cased text), so that one analysis lower-cases each text once.

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/names.h"
#include "capture/text.h"
#include "watcher/settings.h"

namespace voxtrail::detail {

// parseName(raw) with its name lower-cased.
struct LoweredName {
  ParsedName parsed;
  std::string lower;
};
LoweredName parseName(std::string_view raw);

// parseName(raw) with its name lower-cased, as views into `raw` or into the two buffers given
// (which must not hold `raw`); valid while they are and unchanged. Reusing the buffers spares
// the allocations of the many texts that turn out not to be names.
struct NameParts {
  std::string_view name;
  std::string_view lower;
  bool isSelf = false;
};
NameParts parseName(std::string_view raw, std::string& name, std::string& lower);

// looksLikeName(text), given `lower` == lowercased(text).
bool looksLikeName(std::string_view text, std::string_view lower);

// Whether every byte is below 0x80.
inline bool isAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// out = lowercased(text), reusing the buffer of `out`; `text` must not lie in `out`.
inline void lowerInto(std::string_view text, std::string& out) {
  if (!isAscii(text)) {
    out = lowercased(text);
    return;
  }
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
}

// Role tests that first reject by length, which settles most roles of a page (groups,
// texts, images) without comparing any text.
template <size_t N>
constexpr uint64_t lengths(const Words<N>& words, uint64_t mask = 0) {
  for (std::string_view w : words) mask |= w.size() < 64 ? uint64_t{1} << w.size() : 0;
  return mask;
}
inline constexpr uint64_t controlLengths = lengths(controlRoles);
inline constexpr uint64_t notNameLengths = lengths(notNameRolesBeyondControls, controlLengths);

inline bool mayBe(uint64_t mask, std::string_view role) {
  return role.size() >= 64 || ((mask >> role.size()) & 1) != 0;
}
inline bool isControl(std::string_view role) {
  return mayBe(controlLengths, role) && isControlRole(role);
}
inline bool isNotNameRoleQuick(std::string_view role) {
  return mayBe(notNameLengths, role) && isNotNameRole(role);
}

}  // namespace voxtrail::detail
