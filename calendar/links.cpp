#include "calendar/links.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <uriparser/Uri.h>

#include <simdjson.h>
#include <algorithm>
#include <cstring>
#include <memory>

#include "calendar/text.h"

namespace calendar {
namespace {

// The public meeting hosts, each with a label prefix and a path part. The expression is
// compiled case-insensitively; the character classes are already closed under case (a test
// checks it), so they are marked (?-i:...) to spare the start-up the closure of nearly all
// of Unicode, with the same sets as a result.
#define KAVRI_WORD "(?-i:[\\w-]+)"
#define KAVRI_PATH(q) "(?-i:[^\\s\"'<>]" q ")"
constexpr const char* kPattern =
    "https?://meet\\.google\\.com/(?:lookup/)?" KAVRI_WORD
    "|https?://(?:" KAVRI_WORD "\\.)*zoom\\.us/(?:j|my)/" KAVRI_PATH("+")
    "|https?://teams\\.microsoft\\.com/(?:l/meetup-join|meet)/" KAVRI_PATH("+")
    "|https?://teams\\.live\\.com/meet/" KAVRI_PATH("+")
    "|https?://" KAVRI_WORD "\\.webex\\.com/(?:" KAVRI_PATH("*") "/)?(?:j\\.php|meet/|join/)" KAVRI_PATH("*")
    "|https?://(?:" KAVRI_WORD "\\.)?slack\\.com/huddle/" KAVRI_PATH("+");
#undef KAVRI_WORD
#undef KAVRI_PATH

constexpr std::string_view kTrim = ".,;:!?)]}";

bool startsWithHttp(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return false;
  static constexpr char kHttp[] = "http";
  for (size_t i = 0; i < 4; ++i) {
    if ((text[at + i] | 0x20) != kHttp[i]) return false;
  }
  return true;
}

// Where a match that contains the "://" at `colon` would begin, if it can begin anywhere:
// "http", "https" and "http" + U+017F (which case-folds to "s") before it.
std::optional<size_t> matchStart(std::string_view text, size_t colon) {
  if (colon >= 4 && startsWithHttp(text, colon - 4)) return colon - 4;
  if (colon >= 5 && (text[colon - 1] | 0x20) == 's' && startsWithHttp(text, colon - 5)) return colon - 5;
  if (colon >= 6 && text.substr(colon - 2, 2) == "\xC5\xBF" && startsWithHttp(text, colon - 6)) {
    return colon - 6;
  }
  return std::nullopt;
}

// No pattern matches any of these ASCII characters, so a match ends before the first of them.
bool endsMatch(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '"' || c == '\'' || c == '<' ||
         c == '>';
}

}  // namespace

std::optional<Url> parseUrl(std::string_view text) {
  UriUriA uri;
  const char* error = nullptr;
  if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error) != URI_SUCCESS) {
    return std::nullopt;
  }
  Url url;
  url.text = std::string(text);
  if (uri.scheme.first) url.scheme.assign(uri.scheme.first, uri.scheme.afterLast);
  if (uri.hostText.first) url.host = std::string(uri.hostText.first, uri.hostText.afterLast);
  uriFreeUriMembersA(&uri);
  return url;
}

const icu::RegexPattern& meetingLinks() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(kPattern), UREGEX_CASE_INSENSITIVE, where, status));
    if (U_FAILURE(status)) std::abort();  // a fixed pattern: fails only in development
    return compiled;
  }();
  return *pattern;
}

// Every match starts with "http" and holds "://", so the search visits only the places where
// "://" occurs and matches the expression there; that gives the leftmost match of a search
// over the whole text. Each try only sees the text up to the next character that no match
// holds. A text built so that tries overlap without end (millions of link starts in one
// unbroken run) would make this quadratic, so the work is bounded by a multiple of the text
// length; past it the text counts as holding no link.
std::optional<std::string> meetingLink(std::string_view text) {
  size_t budget = 4 * text.size() + (1u << 20);
  std::unique_ptr<icu::RegexMatcher> matcher;
  icu::UnicodeString window;
  size_t from = 0;
  while (from < text.size()) {
    const size_t colon = text.find("://", from);
    if (colon == std::string_view::npos) return std::nullopt;
    from = colon + 3;
    const std::optional<size_t> start = matchStart(text, colon);
    if (!start) continue;
    size_t end = colon + 3;
    while (end < text.size() && !endsMatch(text[end])) ++end;
    if (end - *start > budget) return std::nullopt;
    budget -= end - *start;
    if (!matcher) {
      UErrorCode status = U_ZERO_ERROR;
      matcher.reset(meetingLinks().matcher(status));
      if (U_FAILURE(status)) return std::nullopt;
    }
    window = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data() + *start, static_cast<int32_t>(end - *start)));
    UErrorCode status = U_ZERO_ERROR;
    matcher->reset(window);
    if (!matcher->lookingAt(status) || U_FAILURE(status)) continue;
    const int32_t matchEnd = matcher->end(status);
    if (U_FAILURE(status)) continue;
    std::string found;
    window.tempSubString(0, matchEnd).toUTF8String(found);
    const size_t first = found.find_first_not_of(kTrim);
    const size_t last = found.find_last_not_of(kTrim);
    if (first == std::string::npos) return std::string();
    return found.substr(first, last - first + 1);
  }
  return std::nullopt;
}

std::optional<std::string> link(const std::optional<Url>& url, const std::optional<std::string>& location,
                                const std::optional<std::string>& notes) {
  if (url) {
    if (auto found = meetingLink(url->text)) return found;
  }
  if (location) {
    if (auto found = meetingLink(*location)) return found;
  }
  if (notes) {
    if (auto found = meetingLink(*notes)) return found;
  }
  if (url && url->host && !url->host->empty()) {
    std::string scheme = url->scheme;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    if (scheme == "http" || scheme == "https") return url->text;
  }
  return std::nullopt;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded, or nothing when one is malformed or the bytes are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (!simdjson::validate_utf8(out.data(), out.size())) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> email(const Url& url) {
  if (url.scheme.size() != 6) return std::nullopt;
  for (size_t i = 0; i < 6; ++i) {
    if ((url.scheme[i] | 0x20) != "mailto"[i]) return std::nullopt;
  }
  std::string_view rest = std::string_view(url.text).substr(7);
  rest = rest.substr(0, rest.find('?'));
  const std::optional<std::string> decoded = percentDecoded(rest);
  return nonEmpty(decoded ? *decoded : std::string(rest));
}

std::optional<std::string> email(std::string_view urlText) {
  const std::optional<Url> url = parseUrl(urlText);
  if (!url) return std::nullopt;
  return email(*url);
}

}  // namespace calendar
