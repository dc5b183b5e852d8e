#include "calendar/links.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <uriparser/Uri.h>

#include <simdjson.h>
#include <algorithm>
#include <cstring>
#include <memory>

#include "calendar/text.h"
#include "platform/hex_digit.h"

namespace calendar {
namespace {

// The public meeting hosts, each with a label prefix and a path part. The expression is
// compiled case-insensitively; the character classes are already closed under case (a test
// checks it), so they are marked (?-i:...) to spare the start-up the closure of nearly all
// of Unicode, with the same sets as a result.
#define KAVRI_WORD "(?-i:[\\w-]+)"
#define KAVRI_PATH(q) "(?-i:[^\\s\"'<>]" q ")"
constexpr const char* linkPattern =
    "https?://meet\\.google\\.com/(?:lookup/)?" KAVRI_WORD
    "|https?://(?:" KAVRI_WORD "\\.)*zoom\\.us/(?:j|my)/" KAVRI_PATH("+")
    "|https?://teams\\.microsoft\\.com/(?:l/meetup-join|meet)/" KAVRI_PATH("+")
    "|https?://teams\\.live\\.com/meet/" KAVRI_PATH("+")
    "|https?://" KAVRI_WORD "\\.webex\\.com/(?:" KAVRI_PATH("*") "/)?(?:j\\.php|meet/|join/)" KAVRI_PATH("*")
    "|https?://(?:" KAVRI_WORD "\\.)?slack\\.com/huddle/" KAVRI_PATH("+");
#undef KAVRI_WORD
#undef KAVRI_PATH

constexpr std::string_view edgePunctuation = ".,;:!?)]}";

bool startsWithHttp(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return false;
  static constexpr char httpPrefix[] = "http";
  for (size_t i = 0; i < 4; ++i) {
    if ((text[at + i] | 0x20) != httpPrefix[i]) return false;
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
        icu::UnicodeString::fromUTF8(linkPattern), UREGEX_CASE_INSENSITIVE, where, status));
    if (U_FAILURE(status)) std::abort();  // a fixed pattern: fails only in development
    return compiled;
  }();
  return *pattern;
}

namespace {

// A window of plain ASCII is matched without ICU. There the expression is simple: case does
// not matter only for ASCII letters, [\w-] is [A-Za-z0-9_-], \s is U+0009 to U+000D and the
// space, and every quantified part can end in only one place, so each pattern is a short
// series of byte tests that takes the same choices as the ordered, backtracking search.
// Longer windows go to ICU, which fails on its backtracking limit where this would not.
constexpr size_t asciiWindowLimit = 4096;

bool isAscii(std::string_view text) {
  unsigned char any = 0;
  for (const char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

class AsciiWindow {
 public:
  explicit AsciiWindow(std::string_view text) : w_(text) {}

  // The length of the match at the start of the window, trying the patterns in order.
  std::optional<size_t> match() const {
    if (!has(0, "http")) return std::nullopt;
    size_t at = 4;
    if (has(at, "s://")) {
      at += 4;
    } else if (has(at, "://")) {
      at += 3;
    } else {
      return std::nullopt;
    }
    if (auto end = meet(at)) return end;
    if (auto end = zoom(at)) return end;
    if (auto end = afterPrefix(at, "teams.microsoft.com/l/meetup-join/")) return end;
    if (auto end = afterPrefix(at, "teams.microsoft.com/meet/")) return end;
    if (auto end = afterPrefix(at, "teams.live.com/meet/")) return end;
    if (auto end = webex(at)) return end;
    if (const size_t label = labelEnd(at); label != 0) {
      if (auto end = afterPrefix(label, "slack.com/huddle/")) return end;
    }
    return afterPrefix(at, "slack.com/huddle/");
  }

 private:
  static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
  static bool isWord(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  }
  static bool isPath(char c) {
    return !((c >= '\t' && c <= '\r') || c == ' ' || c == '"' || c == '\'' || c == '<' || c == '>');
  }

  // `literal` (lower case) at `at`, ignoring the case of letters.
  bool has(size_t at, std::string_view literal) const {
    if (at > w_.size() || w_.size() - at < literal.size()) return false;
    for (size_t i = 0; i < literal.size(); ++i) {
      if (lower(w_[at + i]) != literal[i]) return false;
    }
    return true;
  }
  size_t wordRun(size_t at) const {
    while (at < w_.size() && isWord(w_[at])) ++at;
    return at;
  }
  size_t pathRun(size_t at) const {
    while (at < w_.size() && isPath(w_[at])) ++at;
    return at;
  }
  // Past "label." at `at` ([\w-]+\. can only end at the first "."), or 0 when there is none.
  size_t labelEnd(size_t at) const {
    const size_t end = wordRun(at);
    return end > at && end < w_.size() && w_[end] == '.' ? end + 1 : 0;
  }
  // `prefix` then a non-empty path run.
  std::optional<size_t> afterPrefix(size_t at, std::string_view prefix) const {
    if (!has(at, prefix)) return std::nullopt;
    const size_t end = pathRun(at + prefix.size());
    if (end == at + prefix.size()) return std::nullopt;
    return end;
  }

  // meet.google.com/(?:lookup/)?[\w-]+ : without "lookup/" when no word follows it.
  std::optional<size_t> meet(size_t at) const {
    if (!has(at, "meet.google.com/")) return std::nullopt;
    at += 16;
    if (has(at, "lookup/")) {
      if (const size_t end = wordRun(at + 7); end > at + 7) return end;
    }
    const size_t end = wordRun(at);
    if (end == at) return std::nullopt;
    return end;
  }

  // (?:[\w-]+\.)*zoom\.us/(?:j|my)/path+ : the greedy label loop backs off one label at a
  // time, so the match follows the most labels after which the rest matches.
  std::optional<size_t> zoom(size_t at) const {
    std::optional<size_t> found;
    for (;;) {
      if (auto end = afterPrefix(at, "zoom.us/j/")) {
        found = end;
      } else if (auto other = afterPrefix(at, "zoom.us/my/")) {
        found = other;
      }
      const size_t next = labelEnd(at);
      if (next == 0) return found;
      at = next;
    }
  }

  // [\w-]+\.webex\.com/(?:path*/)?(?:j\.php|meet/|join/)path* : every part lies in the path
  // run after the host, and the last part runs to its end, so the match is that whole run
  // whenever a keyword starts the run or follows one of its "/".
  std::optional<size_t> webex(size_t at) const {
    const size_t host = labelEnd(at);
    if (host == 0 || !has(host, "webex.com/")) return std::nullopt;
    const size_t path = host + 10;
    const size_t end = pathRun(path);
    const auto keyword = [&](size_t q) { return has(q, "j.php") || has(q, "meet/") || has(q, "join/"); };
    if (keyword(path)) return end;
    for (size_t i = path; i < end; ++i) {
      if (w_[i] == '/' && keyword(i + 1)) return end;
    }
    return std::nullopt;
  }

  std::string_view w_;
};

// The length of ICU's match at the start of `window`, or nothing.
std::optional<size_t> icuMatch(const icu::UnicodeString& window,
                               std::unique_ptr<icu::RegexMatcher>& matcher) {
  UErrorCode status = U_ZERO_ERROR;
  if (!matcher) {
    matcher.reset(meetingLinks().matcher(status));
    if (U_FAILURE(status)) return std::nullopt;
  }
  matcher->reset(window);
  if (!matcher->lookingAt(status) || U_FAILURE(status)) return std::nullopt;
  const int32_t end = matcher->end(status);
  if (U_FAILURE(status)) return std::nullopt;
  return static_cast<size_t>(end);
}

}  // namespace

std::optional<size_t> asciiLinkLength(std::string_view window) {
  return AsciiWindow(window).match();
}

std::optional<size_t> icuLinkLength(std::string_view window) {
  std::unique_ptr<icu::RegexMatcher> matcher;
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(window.data(), static_cast<int32_t>(window.size())));
  const std::optional<size_t> units = icuMatch(text, matcher);
  if (!units) return std::nullopt;
  std::string bytes;
  text.tempSubString(0, static_cast<int32_t>(*units)).toUTF8String(bytes);
  return bytes.size();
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
    const std::string_view window = text.substr(*start, end - *start);
    std::string_view found;
    std::string converted;
    if (window.size() <= asciiWindowLimit && isAscii(window)) {
      const std::optional<size_t> length = AsciiWindow(window).match();
      if (!length) continue;
      found = window.substr(0, *length);
    } else {
      const icu::UnicodeString wide =
          icu::UnicodeString::fromUTF8(icu::StringPiece(window.data(), static_cast<int32_t>(window.size())));
      const std::optional<size_t> units = icuMatch(wide, matcher);
      if (!units) continue;
      wide.tempSubString(0, static_cast<int32_t>(*units)).toUTF8String(converted);
      found = converted;
    }
    const size_t first = found.find_first_not_of(edgePunctuation);
    if (first == std::string_view::npos) return std::string();
    const size_t last = found.find_last_not_of(edgePunctuation);
    return std::string(found.substr(first, last - first + 1));
  }
  return std::nullopt;
}

std::optional<std::string> link(const std::optional<Url>& url, std::optional<std::string_view> location,
                                std::optional<std::string_view> notes) {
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
    const int high = platform::hexDigit(text[i + 1]);
    const int low = platform::hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (!simdjson::validate_utf8(out.data(), out.size())) return std::nullopt;
  return out;
}

// Whether UTF-8 `text` holds a control character: U+0000 to U+001F, U+007F or U+0080 to U+009F.
bool hasControl(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80)
      return true;
  }
  return false;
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
  std::optional<std::string> address = nonEmpty(decoded ? *decoded : std::string(rest));
  // An address holding a control character (a line break most of all, which would begin a
  // header of its own wherever the address is written into a message) is no address.
  if (address && hasControl(*address)) return std::nullopt;
  return address;
}

std::optional<std::string> email(std::string_view urlText) {
  const std::optional<Url> url = parseUrl(urlText);
  if (!url) return std::nullopt;
  return email(*url);
}

}  // namespace calendar
