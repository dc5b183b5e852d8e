#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "analysis/names.h"
#include "analysis/rules.h"
#include "capture/text.h"
#include "shared/settings.h"

namespace voxtrail {
namespace {

// Splits at every Unicode white-space character and joins the pieces with one space. Returns
// `raw` itself when it is already in that form, else the text built in `out`.
std::string_view collapseWhiteSpace(std::string_view raw, std::string& out) {
  // Most texts are ASCII with single spaces between words already: they stay as they are.
  bool clean = raw.empty() || (raw.front() != ' ' && raw.back() != ' ');
  for (size_t i = 0; i < raw.size() && clean; ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    clean = c < 0x80 && !(c >= '\t' && c <= '\r') && !(c == ' ' && raw[i + 1] == ' ');
  }
  if (clean) return raw;

  out.clear();
  out.reserve(raw.size());
  bool pendingSpace = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
  const auto length = static_cast<int32_t>(raw.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = bytes[i];
    bool space;
    if (c < 0x80) {
      // The ASCII white space: tab, line feed, vertical tab, form feed, carriage return, space.
      ++i;
      space = c == ' ' || (c >= '\t' && c <= '\r');
    } else {
      U8_NEXT(bytes, i, length, c);
      space = c >= 0 && u_isUWhiteSpace(c);
    }
    if (space) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    out.append(raw.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

ParsedName parseName(std::string_view raw) {
  std::string name, lower;
  const detail::NameParts parts = detail::parseName(raw, name, lower);
  return {std::string(parts.name), parts.isSelf};
}

detail::LoweredName detail::parseName(std::string_view raw) {
  std::string name, lower;
  const NameParts parts = parseName(raw, name, lower);
  return {{std::string(parts.name), parts.isSelf}, std::string(parts.lower)};
}

detail::NameParts detail::parseName(std::string_view raw, std::string& name, std::string& lower) {
  std::string_view text = collapseWhiteSpace(raw, name);
  // Only the marker that closes the text counts, and a "(" in first place opens none.
  if (!text.empty() && text.back() == ')') {
    const size_t open = text.rfind('(');
    if (open != std::string::npos && open > 0) {
      const std::string_view prefix = trimSpaces(text.substr(0, open));
      lowerInto(trimSpaces(text.substr(open + 1, text.size() - open - 2)), lower);
      if (isSelfWord(lower)) {
        lowerInto(prefix, lower);
        return {prefix, lower, true};
      }
      text = prefix;
    }
  }
  lowerInto(text, lower);
  return {text, lower, isSelfWord(lower)};
}

detail::ScannedName detail::scanName(std::string_view raw, std::string& name, std::string& lower) {
  // One pass lower-cases the text and gathers its form while checking that parseName would
  // leave it as it is: ASCII, no white space but single spaces between words, no marker.
  // Locals throughout: the stores into `lower` would otherwise make the compiler reload
  // everything else from memory on each byte.
  size_t words = 0, numeric = 0;
  unsigned seen = 0, previous = space, doubled = 0;
  lower.resize(raw.size());
  char* out = lower.data();
  const char* in = raw.data();
  const size_t size = raw.size();
  for (size_t i = 0; i < size; ++i) {
    const char c = in[i];
    const unsigned f = byteClasses[static_cast<unsigned char>(c)];
    seen |= f;
    words += previous & ~f & space;
    numeric += (f & digit) >> 2;
    doubled |= previous & f & space;  // also a space in first place
    out[i] = static_cast<char>(c + ((f & upper) ? 'a' - 'A' : 0));
    previous = f;
  }
  const AsciiScan scan{words, numeric, seen};
  const bool same =
      !(seen & (high | otherSpace)) && !doubled && (raw.empty() || (raw.back() != ' ' && raw.back() != ')'));
  if (!same) return {parseName(raw, name, lower), std::nullopt};
  return {{raw, lower, isSelfWord(lower)}, scan};
}

}  // namespace voxtrail
