// The quick forms of the name rules against plain ICU implementations of the same rules,
// over texts chosen to sit on the edges of the quick forms: CR LF, combining marks, letters and
// digits of other scripts, emoji, characters whose case folding is not ASCII, malformed UTF-8.

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/names.h"
#include "analysis/rules.h"
#include "analysis/survey.h"
#include "capture/text.h"
#include "shared/settings.h"
#include "testing/page.h"

namespace voxtrail {
namespace {

using namespace testing_support;

std::vector<std::string> graphemes(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  it->setText(u);
  std::vector<std::string> out;
  for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE;
       start = end, end = it->next()) {
    std::string piece;
    u.tempSubStringBetween(start, end).toUTF8String(piece);
    out.push_back(piece);
  }
  return out;
}

bool regexFinds(const char* pattern, const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);  // the matcher keeps a reference
  icu::RegexMatcher m(icu::UnicodeString::fromUTF8(pattern), input, 0, status);
  return m.find(0, status) && U_SUCCESS(status);
}

// The form rules, one after the other, as they are stated.
bool referenceLooksLikeName(const std::string& text) {
  const std::string lower = lowercased(text);
  // ICU reads malformed bytes as U+FFFD, as the quick forms must.
  std::string valid;
  icu::UnicodeString::fromUTF8(text).toUTF8String(valid);
  const std::vector<std::string> chars = graphemes(valid);
  if (chars.size() < 2 || chars.size() > 64) return false;
  size_t words = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != ' ' && (i == 0 || text[i - 1] == ' ')) ++words;
  if (words < 1 || words > 5) return false;
  bool letter = false;
  size_t numeric = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;
    letter = letter || u_isalpha(c);
    const int8_t type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) ++numeric;
  }
  if (!letter || isNotName(lower)) return false;
  for (const char* mark : {".", "!", "?", ":", ";", ",", "\u2026"})
    if (chars.back() == mark) return false;
  if (chars.size() < 3 * numeric) return false;
  if (regexFinds("[0-9]{1,2}[:.][0-9]{2}", lower)) return false;
  for (const char* piece : {"http", "@", "/", "+", "="})
    if (lower.find(piece) != std::string::npos) return false;
  const std::string padded = " " + lower + " ";
  for (std::string_view phrase : notNameWords)
    if (padded.find(phrase) != std::string::npos) return isSelfWord(lower);
  return true;
}

std::vector<std::string> trickyTexts() {
  std::vector<std::string> texts = {
      "Alice Smith",
      "alice",
      "A",
      "",
      " ",
      "  ",
      "Al",
      "Ål",
      "e\u0301",
      "Alice\r\n",
      "Al\r\nx",
      "A\r\n\r\n",
      "Al\r",
      "\r\nAl",
      "Alice.\u0301",
      "Alice\u2026",
      "Alice.",
      "ALICE!",
      "Zo\u00EB Mart\u00EDn",
      "\u674E\u5C0F\u9F99",
      "ab\u0663",
      "a\u0663\u0663",
      "a\u216B\u216B",
      "a\u00B2\u00B3",
      "ab12",
      "a123",
      "Room 101",
      "10:30 Alice",
      "Alice 9.45",
      "Alice 1:3",
      "Alice \u0661\u0660:\u0663\u0660",
      "Alice 1\u0301:30",
      "HTTP x",
      "hTtP",
      "htt p",
      "a@b",
      "a/b",
      "a+b",
      "a=b",
      "Alice is here",
      "Alice\u00A0is here",
      "Alice\tis here",
      "is",
      "you",
      "YOU",
      "You",
      "thank you",
      "you're",
      "YOU'RE late",
      "Bob joined",
      "\u0130stanbul",
      "\u212Aelvin",
      "Stra\u00DFe",
      "\u03A3\u039F\u03A3",
      "Meet",
      "MEET",
      "google meet",
      "Google  Meet",
      "a.m.",
      "A.M.",
      "p.m.",
      "Presentation",
      "\U0001F600\U0001F600",
      "\U0001F468\u200D\U0001F469\u200D\U0001F467x",
      "\xC3",
      "ab\xC3",
      "a\xE2\x80",
      "\xFF\xFE"
      "ab",
      "one two three four five",
      "one two three four five six",
      " one two ",
      "a  b  c  d  e  f",
      std::string(64, 'a'),
      std::string(65, 'a'),
      std::string(63, 'a') + "\r\n",
      std::string(64, 'a') + "\r\n",
  };
  // Short combinations of pieces that each touch one rule.
  const std::vector<std::string> pieces = {"a",      "B",      " ",      "1", ":",   ".", "\r", "\n",
                                           "\u00E9", "\u0301", "\u0663", "h", "ttp", "@", "is", "you"};
  for (const std::string& x : pieces)
    for (const std::string& y : pieces)
      for (const std::string& z : pieces) texts.push_back(x + y + z);
  for (const std::string& x : pieces)
    for (const std::string& y : pieces) {
      texts.push_back("Al" + x + y + "12");
      texts.push_back("12" + x + y + "ce");
    }
  return texts;
}

TEST(FastPathsTest, LooksLikeNameAgreesWithTheRulesAsStated) {
  for (const std::string& text : trickyTexts())
    EXPECT_EQ(looksLikeName(text), referenceLooksLikeName(text)) << '"' << text << '"';
}

TEST(FastPathsTest, ScannedNamesAgreeWithParseName) {
  std::vector<std::string> texts = trickyTexts();
  for (const char* more : {"Alice (You)", "Alice (you)", "(You)", "Alice ( YOU )", "Alice (Presenting)",
                           "Alice Smith)", "  Alice  ", "Alice\u2003Smith", "Alice\tSmith"})
    texts.push_back(more);
  std::string name, lower;
  for (const std::string& text : texts) {
    const ParsedName parsed = parseName(text);
    const detail::ScannedName scanned = detail::scanName(text, name, lower);
    EXPECT_EQ(std::string(scanned.parts.name), parsed.name) << '"' << text << '"';
    EXPECT_EQ(scanned.parts.isSelf, parsed.isSelf) << '"' << text << '"';
    EXPECT_EQ(std::string(scanned.parts.lower), lowercased(parsed.name)) << '"' << text << '"';
    EXPECT_EQ(detail::looksLikeName(scanned), looksLikeName(parsed.name)) << '"' << text << '"';
    std::string into = "left over";
    detail::lowerInto(text, into);
    EXPECT_EQ(into, lowercased(text)) << '"' << text << '"';
  }
}

// Every person-label pattern on every label, with no shortcut.
std::set<std::string, std::less<>> referenceNamesInLabels(const std::vector<std::string>& labels) {
  std::set<std::string, std::less<>> names;
  for (const std::string& label : labels) {
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(label);  // the matcher keeps a reference
    for (std::string_view pattern : personLabels) {
      UErrorCode status = U_ZERO_ERROR;
      icu::RegexMatcher m(icu::UnicodeString::fromUTF8(
                              icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
                          input, UREGEX_CASE_INSENSITIVE, status);
      if (U_FAILURE(status)) ADD_FAILURE() << "pattern " << pattern;
      if (!m.find(0, status) || m.start(1, status) < 0) continue;
      std::string group;
      m.group(1, status).toUTF8String(group);
      const std::string name = parseName(group).name;
      if (looksLikeName(name)) names.insert(lowercased(name));
    }
  }
  return names;
}

TEST(FastPathsTest, NamesInLabelsAgreesWithEveryPatternOnEveryLabel) {
  const std::vector<std::string> labels = {"More options for Alice",
                                           "MORE OPTIONS FOR \u00C9mile",
                                           "More option\u017F for Quentin",
                                           "\u212Aore options for Kim",
                                           "Mute Alice\u2019s microphone",
                                           "Mute Alice's mic",
                                           "Mute Alice\u2019\u017F mic",
                                           "mute Al\u00EFce's microphone",
                                           "Pin Zo\u00EB to your main screen",
                                           "Pin message",
                                           "P\u0130n Ann",
                                           "Unpin Bob",
                                           "Remove Dave from the call",
                                           "Remove D\u00E1ve from meeting",
                                           "Carol's video",
                                           "Carol\u2019s camera",
                                           "Carol's presentation",
                                           "\u00C9ve's video",
                                           "Mute",
                                           "Pin ",
                                           "More options for ",
                                           "Turn off microphone",
                                           "Ask to join"};
  size_t found = 0;
  for (const std::string& label : labels) {
    const Page page = build(group({button(label), button("").withDesc(label)}));
    const auto names = namesInLabels(page.nodes());
    EXPECT_EQ(names, referenceNamesInLabels({label})) << '"' << label << '"';
    found += names.size();
  }
  EXPECT_GE(found, 12u);  // the table must reach the patterns, not only the shortcuts
}

TEST(FastPathsTest, SurveyTellsRolesApartByEveryByte) {
  // Roles of the lengths the word comparison covers, alike at both ends.
  const std::vector<std::string> roles = {"AXGroup",
                                          "AXGroupX",
                                          "AXGrXup",
                                          "AXBu",
                                          "AXBv",
                                          "AXButton",
                                          "AXBuXton",
                                          "AXBut0on",
                                          "AXStaticText",
                                          "AXStatXcText",
                                          "AX",
                                          "AXA",
                                          "AXListItemGroupX1",
                                          "AXListItemGroupX2",
                                          "AXStaticTexx",
                                          "AXStaticTextAbcd",
                                          "AXStaticTextAbce",
                                          "AXGrouq"};
  std::vector<El> children;
  for (int pass = 0; pass < 2; ++pass)
    for (const std::string& r : roles) children.push_back(element(r));
  const Page page = build(group(std::move(children)));
  const std::vector<const Node*> nodes = page.nodes();
  const detail::Survey survey(nodes);
  for (size_t i = 0; i < nodes.size(); ++i)
    for (size_t j = 0; j < nodes.size(); ++j)
      EXPECT_EQ(survey.role[i] == survey.role[j], nodes[i]->role == nodes[j]->role)
          << nodes[i]->role << " / " << nodes[j]->role;
}

}  // namespace
}  // namespace voxtrail
