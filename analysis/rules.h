#pragma once
// Internal to the analysis library: the forms of the name rules that take work already done
// by the caller (a lower-cased text), so that one analysis lower-cases each text once.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/names.h"
#include "capture/text.h"
#include "shared/settings.h"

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

// What the rules ask of a byte of UTF-8 text.
enum ByteClass : uint16_t {
  space = 1,
  letter = 2,  // an ASCII letter
  digit = 4,
  forbidden = 8,   // "@", "/", "+", "="
  aitch = 16,      // the start of "http", in either case
  closing = 32,    // a closing mark
  clockMark = 64,  // ":" or "."
  high = 128,      // not ASCII
  carriageReturn = 256,
  otherSpace = 512,  // ASCII white space other than the space: tab to carriage return
  upper = 1024,      // "A" to "Z"
};

inline constexpr std::array<uint16_t, 256> byteClasses = [] {
  std::array<uint16_t, 256> table{};
  for (int c = 0x80; c < 0x100; ++c) table[static_cast<size_t>(c)] = high;
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<size_t>(c)] |= letter;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)] |= letter | upper;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] |= digit;
  for (int c = '\t'; c <= '\r'; ++c) table[static_cast<size_t>(c)] |= otherSpace;
  for (char c : std::string_view("@/+=")) table[static_cast<unsigned char>(c)] |= forbidden;
  for (char c : std::string_view(".!?:;,")) table[static_cast<unsigned char>(c)] |= closing;
  table['h'] |= aitch;
  table['H'] |= aitch;
  table[':'] |= clockMark;
  table['.'] |= clockMark;
  table[' '] |= space;
  table['\r'] |= carriageReturn;
  return table;
}();

// What one pass over a text learns for the form rules: the classes of its bytes, its words
// (runs of bytes other than the space) and its ASCII digits.
struct AsciiScan {
  size_t words = 0, numeric = 0;
  unsigned seen = 0;  // the union of the byte classes
};

inline AsciiScan scanAscii(std::string_view text) {
  AsciiScan scan;
  unsigned previous = space;
  for (const char c : text) {
    const unsigned f = byteClasses[static_cast<unsigned char>(c)];
    scan.seen |= f;
    scan.words += previous & ~f & space;  // a word starts where a space ends
    scan.numeric += (f & digit) >> 2;
    previous = f;
  }
  return scan;
}

// looksLikeName(text) for an ASCII text, given its scan and `lower` == lowercased(text).
bool looksLikeAsciiName(const AsciiScan& scan, std::string_view text, std::string_view lower);

// parseName(raw) as parts, with the scan of the name when the name is `raw` itself and ASCII
// (the common case, which one pass settles).
struct ScannedName {
  NameParts parts;
  std::optional<AsciiScan> scan;
};
ScannedName scanName(std::string_view raw, std::string& name, std::string& lower);

// looksLikeName(scanned.parts.name).
bool looksLikeName(const ScannedName& scanned);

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

// Icon fonts draw a glyph from the ligature name written as the element's text ("mic_off",
// "more_vert"). These are the fonts' own public class names, which pages load by name; they
// are not the obfuscated names a client renames with its releases.
inline constexpr std::array<std::string_view, 10> iconFontClasses = {
    "google-symbols",           "google-material-icons", "material-icons",       "material-icons-extended",
    "material-icons-outlined",  "material-icons-round",  "material-icons-sharp", "material-symbols-outlined",
    "material-symbols-rounded", "material-symbols-sharp"};

// Whether a node's classes mark an icon-font glyph: an icon-font class together with
// "notranslate", which such pages put on every glyph so that translation leaves the ligature
// names alone.
bool isIconFont(const std::vector<std::string>& classes);

// Whether a text has the form of a ligature name: lower-case ASCII letters, digits and "_",
// starting with a letter, at most 64 bytes.
bool isLigatureName(std::string_view text);

// Whether the text is a self marker on its own, "(You)" as a row of a people list shows it
// beside the user's name: a self word in parentheses.
bool isSelfMarker(std::string_view collapsed);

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
