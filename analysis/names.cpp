// Name recognition: the form of a name, the roles that never hold one, the bar's captions,
// and the names that per-person controls carry in their labels.

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "analysis/names.h"
#include "analysis/rules.h"
#include "capture/text.h"
#include "watcher/settings.h"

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

icu::BreakIterator* graphemeIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(it) : nullptr;
  }();
  return iterator.get();
}

struct Graphemes {
  size_t count = 0;
  std::string_view last;  // the last user-perceived character
};

Graphemes graphemesOf(std::string_view text) {
  Graphemes result;
  if (text.empty()) return result;
  if (detail::isAscii(text)) {
    // CR LF is the one ASCII pair that makes a single character.
    result.count = text.size();
    for (size_t i = 1; i < text.size(); ++i)
      if (text[i - 1] == '\r' && text[i] == '\n') --result.count;
    const bool crlf = text.size() >= 2 && text.substr(text.size() - 2) == "\r\n";
    result.last = text.substr(text.size() - (crlf ? 2 : 1));
    return result;
  }
  icu::BreakIterator* it = graphemeIterator();
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
  if (it && U_SUCCESS(status)) {
    it->setText(&ut, status);
    if (U_SUCCESS(status)) {
      int32_t previous = it->first();
      for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
        ++result.count;
        result.last = text.substr(static_cast<size_t>(previous), static_cast<size_t>(b - previous));
        previous = b;
      }
    }
    it->setText(icu::UnicodeString());
  }
  utext_close(&ut);
  return result;
}

constexpr std::string_view closingMarks[] = {".", "!", "?", ":", ";", ",", "\u2026"};
constexpr std::string_view notInNames[] = {"http", "@", "/", "+", "="};

// The literal starts of the person-label patterns, and the "'s " the last two need.
constexpr std::string_view labelStarts[] = {"more options for ", "pin ", "unpin ", "mute ", "remove "};

// Whether an ASCII label could match some person-label pattern. For ASCII text the
// case-insensitive match is plain ASCII case-insensitivity, so this only skips texts that
// no pattern can match.
bool mayNamePerson(std::string_view ascii) {
  for (std::string_view start : labelStarts) {
    if (ascii.size() < start.size()) continue;
    bool same = true;
    for (size_t i = 0; i < start.size() && same; ++i) {
      char c = ascii[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == start[i];
    }
    if (same) return true;
  }
  for (size_t i = 0; i + 2 < ascii.size(); ++i)
    if (ascii[i] == '\'' && (ascii[i + 1] == 's' || ascii[i + 1] == 'S') && ascii[i + 2] == ' ') return true;
  return false;
}

void harvest(std::string_view label, std::set<std::string, std::less<>>& names) {
  if (detail::isAscii(label) && !mayNamePerson(label)) return;
  for (auto& matcher : matchers().personLabels) {
    matchOn(*matcher, label, [&](icu::RegexMatcher& m) {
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

}  // namespace

bool detail::looksLikeName(std::string_view text, std::string_view lower) {
  // The rules are independent tests; the cheap byte scans run before the character counts.
  size_t words = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != ' ' && (i == 0 || text[i - 1] == ' ')) ++words;
  if (words < 1 || words > 5) return false;
  for (std::string_view piece : notInNames)
    if (lower.find(piece) != std::string_view::npos) return false;
  if (isNotName(lower)) return false;

  const Graphemes graphemes = graphemesOf(text);
  if (graphemes.count < 2 || graphemes.count > 64) return false;
  for (std::string_view mark : closingMarks)
    if (graphemes.last == mark) return false;

  // A numeric code point never extends a cluster, so counting code points counts characters.
  bool letter = false;
  size_t numeric = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = bytes[i];
    if (c < 0x80) {
      ++i;
      letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (c >= '0' && c <= '9') ++numeric;
      continue;
    }
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;  // a malformed byte is neither
    letter = letter || u_isalpha(c);
    const int8_t type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) ++numeric;
  }
  if (!letter) return false;
  if (graphemes.count < 3 * numeric) return false;

  if (hasClockTime(lower)) return false;

  std::string padded;
  padded.reserve(lower.size() + 2);
  padded.append(" ").append(lower).append(" ");
  for (std::string_view phrase : notNameWords)
    if (padded.find(phrase) != std::string::npos) return isSelfWord(lower);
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
    if (!isControlRole(n->role)) continue;
    captions.insert(lowercased(n->title));
    captions.insert(lowercased(n->desc));
  }
  captions.erase(std::string());
  return captions;
}

std::set<std::string, std::less<>> namesInLabels(const std::vector<const Node*>& nodes) {
  std::set<std::string, std::less<>> names;
  for (const Node* n : nodes) {
    if (!isControlRole(n->role)) continue;
    for (const std::string* label : {&n->title, &n->desc})
      if (!label->empty()) harvest(*label, names);
  }
  return names;
}

void compilePersonLabels() {
  patterns();
  matchers();
}

}  // namespace voxtrail
