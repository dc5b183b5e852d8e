#include "calendar/links.h"

#include <gtest/gtest.h>

#include "calendar/tests/case_names.h"

#include <string>

#include "calendar/text.h"

#include <memory>
#include <random>
#include <vector>

namespace calendar {
namespace {

struct LinkCase {
  std::string text;
  std::optional<std::string> link;
  friend void PrintTo(const LinkCase& c, std::ostream* os) { calendar_test::printCase(c.text, os); }
};

class MeetingLinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(MeetingLinkTest, FindsTheFirstLink) {
  EXPECT_EQ(meetingLink(GetParam().text), GetParam().link);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeetingLinkTest,
    testing::Values(
        LinkCase{"Join (https://us02web.zoom.us/j/8512345678?pwd=abc).",
                 "https://us02web.zoom.us/j/8512345678?pwd=abc"},
        LinkCase{"https://meet.google.com/abc-defg-hij?authuser=0", "https://meet.google.com/abc-defg-hij"},
        LinkCase{"see https://meet.google.com/lookup/team-sync!", "https://meet.google.com/lookup/team-sync"},
        LinkCase{"HTTPS://MEET.Google.COM/ABC-defg-hij", "HTTPS://MEET.Google.COM/ABC-defg-hij"},
        LinkCase{"meet.google.com/abc-defg-hij", std::nullopt},
        LinkCase{"https://zoom.us/my/room.name", "https://zoom.us/my/room.name"},
        LinkCase{"https://a.b.zoom.us/j/1\"quoted", "https://a.b.zoom.us/j/1"},
        LinkCase{"https://zoom.us/j/", std::nullopt},
        LinkCase{"<https://teams.microsoft.com/l/meetup-join/19%3ameeting_x%40thread.v2/0?context=%7b%7d>",
                 "https://teams.microsoft.com/l/meetup-join/19%3ameeting_x%40thread.v2/0?context=%7b%7d"},
        LinkCase{"https://teams.microsoft.com/meet/123456?p=abc",
                 "https://teams.microsoft.com/meet/123456?p=abc"},
        LinkCase{"https://teams.microsoft.com/other/1", std::nullopt},
        LinkCase{"https://teams.live.com/meet/9876543210]", "https://teams.live.com/meet/9876543210"},
        LinkCase{"https://acme.webex.com/meet/jdoe", "https://acme.webex.com/meet/jdoe"},
        LinkCase{"https://acme.webex.com/acme/j.php?MTID=m1", "https://acme.webex.com/acme/j.php?MTID=m1"},
        LinkCase{"https://acme.webex.com/join/", "https://acme.webex.com/join/"},
        LinkCase{"https://webex.com/meet/x", std::nullopt},  // a site label is required
        LinkCase{"https://app.slack.com/huddle/T123/C456", "https://app.slack.com/huddle/T123/C456"},
        LinkCase{"https://slack.com/huddle/T1", "https://slack.com/huddle/T1"},
        LinkCase{"https://a.b.slack.com/huddle/T1", std::nullopt},  // at most one label
        // Leftmost wins, whatever the service order.
        LinkCase{"https://app.slack.com/huddle/T1 https://meet.google.com/aaa-bbbb-ccc",
                 "https://app.slack.com/huddle/T1"},
        LinkCase{"no link at all, just http:// and https://meet.google.com/", std::nullopt},
        LinkCase{"http://zoom.us/j/1 and a later https://meet.google.com/x", "http://zoom.us/j/1"},
        // Unicode white space ends a link; a non-ASCII letter is a word character.
        LinkCase{"https://zoom.us/j/123\u00a0next", "https://zoom.us/j/123"},
        LinkCase{"https://meet.google.com/caf\u00e9-x", "https://meet.google.com/caf\u00e9-x"},
        // A long s folds to "s" when case does not matter.
        LinkCase{"http\u017f://meet.google.com/abc", "http\u017f://meet.google.com/abc"}));

// The expression marks its classes case-sensitive; that is only right while each class
// matches, code point by code point, what it matches when compiled case-insensitively.
TEST(MeetingLinks, ClassesAreClosedUnderCase) {
  for (const char* cls : {"[\\w-]", "[^\\s\"'<>]"}) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::RegexPattern> exact(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(cls), 0, where, status));
    std::unique_ptr<icu::RegexPattern> folded(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(cls), UREGEX_CASE_INSENSITIVE, where, status));
    ASSERT_TRUE(U_SUCCESS(status)) << cls;
    std::unique_ptr<icu::RegexMatcher> a(exact->matcher(status)), b(folded->matcher(status));
    int differences = 0;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const icu::UnicodeString one(c);
      a->reset(one);
      b->reset(one);
      if (a->matches(status) != b->matches(status) && ++differences < 5)
        ADD_FAILURE() << cls << " U+" << std::hex << c;
    }
    EXPECT_EQ(differences, 0) << cls;
  }
  EXPECT_EQ(meetingLinks().flags() & UREGEX_CASE_INSENSITIVE, UREGEX_CASE_INSENSITIVE);
}

// The ASCII matcher must take ICU's choices exactly. Every ASCII character in each place of
// each pattern where a class decides:
TEST(AsciiLinkLength, AgreesWithIcuOnEveryAsciiCharacter) {
  const std::vector<std::pair<std::string, std::string>> places = {
      {"https://meet.google.com/a", "b"},  {"https://meet.google.com/lookup/", "b"},
      {"https://a", "b.zoom.us/j/1"},      {"https://zoom.us/j/1", "2"},
      {"https://zoom.us/j/", "2"},         {"https://teams.live.com/meet/", "x"},
      {"https://a", ".webex.com/meet/x"},  {"https://a.webex.com/", "/join/x"},
      {"https://a.webex.com/join/", "x"},  {"https://a", ".slack.com/huddle/1"},
      {"https://slack.com/huddle/1", "2"}, {"http", "://zoom.us/j/1"},
      {"https://meet.google", "com/x"}};
  for (const auto& [before, after] : places) {
    for (int c = 0; c < 128; ++c) {
      const std::string window = before + static_cast<char>(c) + after;
      EXPECT_EQ(asciiLinkLength(window), icuLinkLength(window)) << testing::PrintToString(window);
    }
  }
}

// Windows put together from the pieces the patterns are made of, in random order and case.
std::string generatedWindow(std::mt19937& random) {
  static const std::vector<std::string> pieces = {"meet.google.com/",
                                                  "lookup/",
                                                  "zoom.us/",
                                                  "j/",
                                                  "my/",
                                                  "teams.microsoft.com/",
                                                  "l/meetup-join",
                                                  "meet",
                                                  "teams.live.com/",
                                                  "webex.com/",
                                                  "j.php",
                                                  "join/",
                                                  "slack.com/",
                                                  "huddle/",
                                                  "a.",
                                                  "b-c.",
                                                  "_",
                                                  ".",
                                                  "/",
                                                  "-",
                                                  "x",
                                                  "?",
                                                  "=",
                                                  ")",
                                                  ".",
                                                  "%3a",
                                                  "\t",
                                                  "\v",
                                                  " ",
                                                  "\"",
                                                  "'",
                                                  "<",
                                                  ">",
                                                  "\x01",
                                                  "\x7f",
                                                  "k",
                                                  "s",
                                                  "j",
                                                  "1"};
  static const std::vector<std::string> starts = {"meet.google.com/",
                                                  "zoom.us/j/",
                                                  "a.zoom.us/my/",
                                                  "teams.microsoft.com/l/meetup-join/",
                                                  "teams.microsoft.com/meet/",
                                                  "teams.live.com/meet/",
                                                  "a.webex.com/",
                                                  "app.slack.com/huddle/",
                                                  "slack.com/huddle/",
                                                  ""};
  std::string window = random() % 8 == 0 ? "http://" : random() % 2 ? "https://" : "HTTPS://";
  if (random() % 4 != 0) window += starts[random() % starts.size()];
  const size_t count = random() % 12;
  for (size_t i = 0; i < count; ++i) window += pieces[random() % pieces.size()];
  for (char& c : window) {
    if (c >= 'a' && c <= 'z' && random() % 5 == 0) c = static_cast<char>(c - 32);
  }
  return window;
}

TEST(AsciiLinkLength, AgreesWithIcuOnGeneratedWindows) {
  std::mt19937 random(7);
  int matched = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::string window = generatedWindow(random);
    const std::optional<size_t> icu = icuLinkLength(window);
    matched += icu.has_value();
    ASSERT_EQ(asciiLinkLength(window), icu) << testing::PrintToString(window);
  }
  EXPECT_GT(matched, 40000);  // the generator reaches the matches, not only the failures
}

// The search, ASCII matcher included, against one plain ICU search of the whole text.
std::optional<std::string> searchedByIcu(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> matcher(meetingLinks().matcher(wide, status));
  if (!matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  std::string found;
  wide.tempSubString(matcher->start(status), matcher->end(status) - matcher->start(status))
      .toUTF8String(found);
  const size_t first = found.find_first_not_of(".,;:!?)]}");
  if (first == std::string::npos) return std::string();
  return found.substr(first, found.find_last_not_of(".,;:!?)]}") - first + 1);
}

TEST(MeetingLink, AgreesWithOneIcuSearchOnGeneratedNotes) {
  std::mt19937 random(11);
  static const std::vector<std::string> words = {"agenda", " ",      "\n", "caf\u00e9", "\u00a0",
                                                 "(",      ").",     "x",  "\u017f",    "\u212a",
                                                 "http",   "https:", "//", "://"};
  for (int i = 0; i < 20000; ++i) {
    std::string notes;
    const size_t count = random() % 10;
    for (size_t j = 0; j < count; ++j) {
      notes += random() % 3 ? words[random() % words.size()] : generatedWindow(random);
    }
    ASSERT_EQ(meetingLink(notes), searchedByIcu(notes)) << testing::PrintToString(notes);
  }
}

TEST(Link, TakesTheCandidatesInOrder) {
  const auto url = parseUrl("https://example.com/event?id=1");
  const std::string teams = "Room 4 / https://teams.microsoft.com/l/meetup-join/abc";
  const std::string meet = "https://meet.google.com/abc-defg-hij";
  EXPECT_EQ(link(url, teams, meet), "https://teams.microsoft.com/l/meetup-join/abc");
  EXPECT_EQ(link(parseUrl("https://zoom.us/j/42"), teams, meet), "https://zoom.us/j/42");
  EXPECT_EQ(link(url, "Room 4", meet), meet);
  EXPECT_EQ(link(url, "Room 4", "nothing"), "https://example.com/event?id=1");
  EXPECT_EQ(link(parseUrl("HTTP://Example.com/a)."), std::nullopt, std::nullopt), "HTTP://Example.com/a).");
  EXPECT_EQ(link(parseUrl("mailto:a@b.c"), std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(link(parseUrl("x-calendar://event/1"), std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(link(parseUrl("https:///path"), std::nullopt, std::nullopt), std::nullopt);  // empty host
  EXPECT_EQ(link(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
}

TEST(ParseUrl, RejectsTextThatIsNoUri) {
  EXPECT_FALSE(parseUrl("https://exa mple.com"));
  EXPECT_FALSE(parseUrl("https://example.com/\u00e9"));
  const auto url = parseUrl("HTTPS://Example.com:8080/a?b#c");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->text, "HTTPS://Example.com:8080/a?b#c");
  EXPECT_EQ(url->scheme, "HTTPS");
  EXPECT_EQ(url->host, "Example.com");
  EXPECT_FALSE(parseUrl("mailto:a@b.c")->host);
}

struct EmailCase {
  std::string url;
  std::optional<std::string> address;
  friend void PrintTo(const EmailCase& c, std::ostream* os) { calendar_test::printCase(c.url, os); }
};

class EmailTest : public testing::TestWithParam<EmailCase> {};

TEST_P(EmailTest, TakesTheAddress) {
  EXPECT_EQ(email(GetParam().url), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmailTest,
    testing::Values(
        EmailCase{"mailto:ann@example.com", "ann@example.com"},
        EmailCase{"MAILTO:Ann@Example.com", "Ann@Example.com"},
        EmailCase{"mailto:ann%20lee@example.com?subject=hi", "ann lee@example.com"},
        EmailCase{"mailto:?subject=hi", std::nullopt}, EmailCase{"mailto:%20%0A", std::nullopt},
        EmailCase{"mailto:%20ann@x.org%09", "ann@x.org"}, EmailCase{"mailto:100%25@x.org", "100%@x.org"},
        EmailCase{"mailto:caf%C3%A9@x.org", "caf\u00e9@x.org"},
        EmailCase{"mailto:bad%zz@x.org", std::nullopt},  // no URI
        EmailCase{"mailto:a%FF@x.org", "a%FF@x.org"},    // not UTF-8
        EmailCase{"mailto:a%4", std::nullopt}, EmailCase{"https://example.com", std::nullopt},
        EmailCase{"ann@example.com", std::nullopt}, EmailCase{"mailto:Ann Lee <ann@x.org>", std::nullopt},
        // A control character inside, once decoded: no address. At either end it is
        // white space, trimmed first.
        EmailCase{"mailto:a%0d%0aBcc:%20v@evil.example@x.example", std::nullopt},
        EmailCase{"mailto:nul%00@x.example", std::nullopt}, EmailCase{"mailto:a%7F@x.org", std::nullopt},
        EmailCase{"mailto:a%1B@x.org", std::nullopt}, EmailCase{"mailto:a%C2%85b@x.org", std::nullopt},
        EmailCase{"mailto:a%C2%9F@x.org", std::nullopt}, EmailCase{"mailto:a%C2%A0b@x.org", "a\u00a0b@x.org"},
        EmailCase{"mailto:ann@x.org%0D%0A", "ann@x.org"}));

TEST(NonEmpty, TrimsExactlyTheWhiteSpaceSet) {
  EXPECT_EQ(nonEmpty(std::string(" \t\n\v\f\r\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x y"
                                 "\u3000\r\n")),
            "x y");
  EXPECT_EQ(nonEmpty(std::string("  \n ")), std::nullopt);
  EXPECT_EQ(nonEmpty(std::nullopt), std::nullopt);
  // Not in the set: zero-width space, byte order mark, U+001C and the Mongolian vowel separator.
  for (const char* kept : {"\u200b", "\ufeff", "\x1c", "\u180e"}) {
    const std::string text = std::string(kept) + "x" + kept;
    EXPECT_EQ(nonEmpty(text), text) << text;
  }
}

// Text built to make every try scan far: the search must stay bounded and still be right
// where it can be.
TEST(MeetingLink, StaysBoundedOnAdversarialText) {
  std::string starts;
  for (int i = 0; i < 200000; ++i) starts += "https://a.webex.com/x/";
  EXPECT_FALSE(meetingLink(starts).has_value());
  // Past the search's work limit the rest of such a text is not searched.
  EXPECT_FALSE(meetingLink(starts + " https://zoom.us/j/7").has_value());
  EXPECT_EQ(meetingLink("https://zoom.us/j/7 " + starts).value_or(""), "https://zoom.us/j/7");
  EXPECT_EQ(meetingLink(std::string(5000000, 'x') + " https://zoom.us/j/7").value_or(""),
            "https://zoom.us/j/7");
  std::string labels = "https://";
  for (int i = 0; i < 1000; ++i) labels += "a.";
  EXPECT_EQ(meetingLink(labels + "zoom.us/j/1").value_or("").size(), labels.size() + 11);
  // Past the matcher's backtracking limit a text counts as holding no link.
  for (int i = 0; i < 1000000; ++i) labels += "a.";
  EXPECT_FALSE(meetingLink(labels + "zoom.us/j/1").has_value());
}

}  // namespace
}  // namespace calendar
