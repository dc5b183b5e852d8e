// Name recognition: the form of a name, the roles that never hold one, the bar's captions,
// and the names that per-person controls carry in their labels.

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <unordered_set>

#include "analysis/names.h"
#include "analysis/rules.h"
#include "analysis/survey.h"
#include "capture/text.h"
#include "shared/settings.h"

namespace voxtrail {
namespace {

[[noreturn]] void brokenPattern(std::string_view pattern, UErrorCode status) {
  std::fprintf(stderr, "voxtrail: built-in pattern %.*s does not compile: %s\n",
               static_cast<int>(pattern.size()), pattern.data(), u_errorName(status));
  std::abort();
}

std::unique_ptr<icu::RegexPattern> compile(std::string_view pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source, flags, where, status));
  if (U_FAILURE(status) || !compiled) brokenPattern(pattern, status);
  return compiled;
}

// The built-in expressions, compiled once for the whole process.
struct Patterns {
  std::vector<std::unique_ptr<icu::RegexPattern>> personLabels;
  std::unique_ptr<icu::RegexPattern> clock;

  Patterns() {
    for (std::string_view p : voxtrail::personLabels)
      personLabels.push_back(compile(p, UREGEX_CASE_INSENSITIVE));
    clock = compile("[0-9]{1,2}[:.][0-9]{2}", 0);
  }
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

// Matchers carry match state, so each thread keeps its own; making one costs more than using it.
struct Matchers {
  std::vector<std::unique_ptr<icu::RegexMatcher>> personLabels;
  std::unique_ptr<icu::RegexMatcher> clock;

  Matchers() {
    UErrorCode status = U_ZERO_ERROR;
    for (const auto& p : patterns().personLabels) personLabels.emplace_back(p->matcher(status));
    clock.reset(patterns().clock->matcher(status));
    if (U_FAILURE(status)) brokenPattern("(matcher)", status);
  }
};

Matchers& matchers() {
  thread_local Matchers made;
  return made;
}

// Runs `use(matcher)` with `matcher` reading `text` (UTF-8, so match offsets are byte offsets).
template <class Use>
void matchOn(icu::RegexMatcher& matcher, std::string_view text, Use use) {
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_SUCCESS(status)) {
    matcher.reset(&ut);
    use(matcher);
    // The matcher must not keep pointing at text that goes away.
    static const icu::UnicodeString nothing;
    matcher.reset(nothing);
  }
  utext_close(&ut);
}

bool hasClockTime(std::string_view lower) {
  // Without a ':' or '.' there is nothing the expression could match.
  if (lower.find_first_of(":.") == std::string_view::npos) return false;
  bool found = false;
  matchOn(*matchers().clock, lower, [&](icu::RegexMatcher& m) {
    UErrorCode status = U_ZERO_ERROR;
    found = m.find(0, status) && U_SUCCESS(status);
  });
  return found;
}

// The status phrases in two kinds. A phrase " word " with no other space occurs in the padded
// text exactly when `word` is one of the pieces of the text split at spaces, so those are
// looked up word by word; any other phrase is searched for in the padded text itself.
struct StatusPhrases {
  std::vector<std::string_view> words, others;
  uint64_t wordLengths = 0;  // the lengths below 64 of `words`

  StatusPhrases() {
    for (std::string_view phrase : notNameWords) {
      const bool word = phrase.size() >= 3 && phrase.front() == ' ' && phrase.back() == ' ' &&
                        phrase.substr(1, phrase.size() - 2).find(' ') == std::string_view::npos;
      if (!word) {
        others.push_back(phrase);
        continue;
      }
      const std::string_view w = phrase.substr(1, phrase.size() - 2);
      words.push_back(w);
      if (w.size() < 64) wordLengths |= uint64_t{1} << w.size();
    }
  }

  bool isWord(std::string_view piece) const {
    if (piece.size() < 64 && !((wordLengths >> piece.size()) & 1)) return false;
    return std::find(words.begin(), words.end(), piece) != words.end();
  }
};

const StatusPhrases statusPhrases;

// Whether " " + lower + " " holds a status phrase.
bool hasStatusPhrase(std::string_view lower) {
  for (size_t begin = 0; begin < lower.size();) {
    size_t end = lower.find(' ', begin);
    if (end == std::string_view::npos) end = lower.size();
    if (end > begin && statusPhrases.isWord(lower.substr(begin, end - begin))) return true;
    begin = end + 1;
  }
  if (statusPhrases.others.empty()) return false;
  char small[128];
  std::string large;
  std::string_view p;
  if (lower.size() + 2 <= sizeof small) {
    small[0] = ' ';
    lower.copy(small + 1, lower.size());
    small[lower.size() + 1] = ' ';
    p = std::string_view(small, lower.size() + 2);
  } else {
    large.append(" ").append(lower).append(" ");
    p = large;
  }
  for (std::string_view phrase : statusPhrases.others)
    if (p.find(phrase) != std::string_view::npos) return true;
  return false;
}

constexpr std::string_view closingMarks[] = {".", "!", "?", ":", ";", ",", "\u2026"};

// What an ASCII label must hold for each person-label pattern to match it: the literal start
// of the pattern, and "'s " for those that need it. For ASCII text the case-insensitive match
// is plain ASCII case-insensitivity, so a label without them cannot match; the pattern is
// still the judge of every label that has them.
struct Needs {
  std::string_view start;
  bool apostrophe;
};
constexpr Needs needs[] = {{"more options for ", false}, {"pin ", false}, {"unpin ", false}, {"mute ", true},
                           {"remove ", false},           {"", true}};
static_assert(std::size(needs) == personLabels.size());

// Whether `label` may start with `start` (lower-case ASCII) under case-insensitive matching.
// An ASCII character folds to one ASCII character, so an ASCII byte that differs from the
// start's byte at its place, with only ASCII before it, rules the match out; from the first
// other byte on, case folding may join or split characters and the pattern must judge.
bool mayStartWith(std::string_view label, std::string_view start) {
  for (size_t i = 0; i < start.size(); ++i) {
    if (i == label.size()) return false;
    char c = label[i];
    if (static_cast<unsigned char>(c) >= 0x80) return true;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != start[i]) return false;
  }
  return true;
}

bool hasApostropheS(std::string_view ascii) {
  for (size_t i = 0; i + 2 < ascii.size(); ++i)
    if (ascii[i] == '\'' && (ascii[i + 1] == 's' || ascii[i + 1] == 'S') && ascii[i + 2] == ' ') return true;
  return false;
}

void harvest(std::string_view label, std::set<std::string, std::less<>>& names) {
  const bool ascii = detail::isAscii(label);
  const bool apostrophe = ascii && hasApostropheS(label);
  auto& all = matchers().personLabels;
  for (size_t p = 0; p < all.size(); ++p) {
    if (!mayStartWith(label, needs[p].start) || (ascii && needs[p].apostrophe && !apostrophe)) continue;
    matchOn(*all[p], label, [&](icu::RegexMatcher& m) {
      UErrorCode status = U_ZERO_ERROR;
      if (!m.find(0, status) || U_FAILURE(status)) return;
      const int64_t start = m.start64(1, status);
      const int64_t end = m.end64(1, status);
      if (U_FAILURE(status) || start < 0 || end < start) return;  // group 1 took no part
      const std::string name =
          parseName(label.substr(static_cast<size_t>(start), static_cast<size_t>(end - start))).name;
      std::string lower = lowercased(name);
      if (detail::looksLikeName(name, lower)) names.insert(std::move(lower));
    });
  }
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Only an ASCII text lower-cases to a count before a not-name, so the test runs on the ASCII
// path alone: the one other character that lower-cases to ASCII is the Kelvin sign, to "k".
constexpr bool notNamesStayAscii() {
  for (std::string_view word : notNames)
    for (const char c : word)
      if (static_cast<unsigned char>(c) >= 0x80 || c == 'k') return false;
  return true;
}
static_assert(notNamesStayAscii(), "a not-name with other letters needs the counted test on every path");

// "5 others": a count before a word that is no name is no name either.
bool isCountedNotName(std::string_view lower) {
  size_t digits = 0;
  while (digits < lower.size() && isDigit(lower[digits])) ++digits;
  size_t word = digits;
  while (word < lower.size() && lower[word] == ' ') ++word;
  if (digits == 0 || word == digits || word == lower.size()) return false;
  return isNotName(lower.substr(word));
}

// A match of "[0-9]{1,2}[:.][0-9]{2}" in ASCII text: a digit, the mark, two digits.
bool hasAsciiClockTime(std::string_view lower) {
  for (size_t i = 1; i + 2 < lower.size(); ++i)
    if ((lower[i] == ':' || lower[i] == '.') && isDigit(lower[i - 1]) && isDigit(lower[i + 1]) &&
        isDigit(lower[i + 2]))
      return true;
  return false;
}

// looksLikeName for any text.
bool looksLikeAnyName(std::string_view text, std::string_view lower) {
  // The rules are independent tests; one pass over the text gathers what most of them need,
  // and the costlier character counts and expressions come last.
  size_t words = 0, numeric = 0;
  bool letter = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = bytes[i];
    if (c != ' ' && (i == 0 || bytes[i - 1] == ' ')) ++words;
    if (c < 0x80) {
      ++i;
      letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (c >= '0' && c <= '9') ++numeric;
      continue;
    }
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;  // a malformed byte is neither letter nor number
    letter = letter || u_isalpha(c);
    const int8_t type = u_charType(c);
    // A numeric code point never extends a cluster, so this counts characters.
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) ++numeric;
  }
  if (words < 1 || words > 5 || !letter) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    const char c = lower[i];
    if (c == '@' || c == '/' || c == '+' || c == '=') return false;
    if (c == 'h' && lower.substr(i, 4) == "http") return false;
  }
  // No counted not-name here: "5 others" is ASCII, and so must be any text whose lower-cased
  // form is a count before a not-name (see notNamesStayAscii).
  if (isNotName(lower)) return false;

  const GraphemeSummary graphemes = graphemeSummary(text);
  if (graphemes.count < 2 || graphemes.count > 64) return false;
  for (std::string_view mark : closingMarks)
    if (graphemes.last == mark) return false;
  if (graphemes.count < 3 * numeric) return false;

  // A clock time needs three ASCII digits, and lower-casing makes or takes none.
  if (numeric >= 3 && hasClockTime(lower)) return false;
  if (hasStatusPhrase(lower)) return isSelfWord(lower);
  return true;
}

}  // namespace

bool detail::isIconFont(const std::vector<std::string>& classes) {
  bool font = false, untranslated = false;
  for (const std::string& c : classes) {
    if (c == "notranslate")
      untranslated = true;
    else if (!font && std::find(iconFontClasses.begin(), iconFontClasses.end(), c) != iconFontClasses.end())
      font = true;
  }
  return font && untranslated;
}

bool detail::isLigatureName(std::string_view text) {
  if (text.empty() || text.size() > 64 || !(text[0] >= 'a' && text[0] <= 'z')) return false;
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || isDigit(c) || c == '_')) return false;
  return true;
}

bool detail::isSelfMarker(std::string_view collapsed) {
  if (collapsed.size() < 3 || collapsed.front() != '(' || collapsed.back() != ')') return false;
  std::string_view inner = collapsed.substr(1, collapsed.size() - 2);
  while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == ' ') inner.remove_suffix(1);
  return isSelfWord(lowercased(inner));
}

bool detail::looksLikeName(std::string_view text, std::string_view lower) {
  const AsciiScan scan = scanAscii(text);
  return scan.seen & high ? looksLikeAnyName(text, lower) : looksLikeAsciiName(scan, text, lower);
}

bool detail::looksLikeName(const ScannedName& scanned) {
  return scanned.scan ? looksLikeAsciiName(*scanned.scan, scanned.parts.name, scanned.parts.lower)
                      : looksLikeName(scanned.parts.name, scanned.parts.lower);
}

bool detail::looksLikeAsciiName(const AsciiScan& scan, std::string_view text, std::string_view lower) {
  // In ASCII each byte is one character (but CR LF) and lower-casing changes letters only, so
  // the classes of the bytes settle most rules.
  const unsigned seen = scan.seen;
  if (scan.words < 1 || scan.words > 5 || !(seen & letter) || (seen & forbidden)) return false;
  if ((seen & aitch) && lower.find("http") != std::string_view::npos) return false;
  if (isNotName(lower) || ((seen & digit) && isCountedNotName(lower))) return false;
  size_t crlf = 0;
  if (seen & carriageReturn)
    for (size_t i = 1; i < text.size(); ++i) crlf += text[i - 1] == '\r' && text[i] == '\n';
  const size_t count = text.size() - crlf;
  if (count < 2 || count > 64) return false;
  // A closing CR LF is one character and no mark; any other last character is its last byte.
  if (byteClasses[static_cast<unsigned char>(text.back())] & closing) return false;
  if (count < 3 * scan.numeric) return false;
  if (scan.numeric >= 3 && (seen & clockMark) && hasAsciiClockTime(lower)) return false;
  if (hasStatusPhrase(lower)) return isSelfWord(lower);
  return true;
}

bool looksLikeName(std::string_view text) {
  return detail::looksLikeName(text, lowercased(text));
}

bool inNotNameRole(const Node& node) {
  for (const Node* n = &node; n; n = n->parent())
    if (isNotNameRole(n->role) || n->subrole.find("Tooltip") != std::string::npos) return true;
  return false;
}

std::set<std::string, std::less<>> uiTexts(const Node* bar) {
  std::set<std::string, std::less<>> captions;
  if (!bar) return captions;
  for (const Node* n : bar->all()) {
    if (!detail::isControl(n->role)) continue;
    captions.insert(lowercased(n->title));
    captions.insert(lowercased(n->desc));
  }
  captions.erase(std::string());
  return captions;
}

template <class Controls>
std::set<std::string, std::less<>> harvestAll(const Controls& controls) {
  std::set<std::string, std::less<>> names;
  // A label met before adds nothing new to the set (pages repeat "Pin message" and the like).
  std::unordered_set<std::string_view> seen;
  controls([&](const Node& n) {
    for (const std::string* label : {&n.title, &n.desc})
      if (!label->empty() && seen.insert(*label).second) harvest(*label, names);
  });
  return names;
}

std::set<std::string, std::less<>> namesInLabels(const std::vector<const Node*>& nodes) {
  return harvestAll([&](auto each) {
    for (const Node* n : nodes)
      if (detail::isControl(n->role)) each(*n);
  });
}

std::set<std::string, std::less<>> detail::namesInLabels(const Survey& page) {
  return harvestAll([&](auto each) {
    for (int32_t i : page.controls) each(*page.nodes[i]);
  });
}

void compilePersonLabels() {
  patterns();
  matchers();
}

}  // namespace voxtrail
