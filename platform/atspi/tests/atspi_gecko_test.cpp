// Gecko's text cut into runs and lines, placed among the child objects, as the back end makes
// Firefox's pages look as Chromium's.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atspi/atspi_gecko.h"

namespace platform::atspi {
namespace {

// The texts of objects of Firefox's call pages, as recorded (U+FFFC where a child sits).
TEST(GeckoTextTest, RunsStandBetweenTheChildObjects) {
  const std::string object = "\xEF\xBF\xBC";
  struct Case {
    std::string text;
    std::vector<TextRun> runs;
    size_t embedded;
  };
  const Case cases[] = {
      // A tile: its avatar letter and name, then its "More options" button.
      {"AAlice Smith" + object, {{{"AAlice Smith", 0, 12}, 0}}, 1},
      {"DDana Lee (You)", {{{"DDana Lee (You)", 0, 15}, 0}}, 0},
      // The grid: objects only; white space between objects is no run.
      {object + object + " \n" + object, {}, 3},
      {object + "10:30" + object + "x", {{{"10:30", 1, 6}, 1}, {{"x", 7, 8}, 2}}, 2},
      // Offsets count characters, not bytes.
      {"Zo\xC3\xAB" + object + "B\xF0\x9F\x99\x82",
       {{{"Zo\xC3\xAB", 0, 3}, 0}, {{"B\xF0\x9F\x99\x82", 4, 6}, 1}},
       1},
      {"", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TextRuns found = textRuns(c.text);
    EXPECT_EQ(found.runs, c.runs);
    EXPECT_EQ(found.embedded, c.embedded);
  }
  // Bounded in runs and in bytes, never cutting a character.
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "a" + object;
  EXPECT_EQ(textRuns(many, 256).runs.size(), 256u);
  const std::string wide(3000, 'x');
  const TextRuns cut = textRuns(wide + "\xC3\xAB\xC3\xAB\xC3\xAB" + std::string(2000, 'y'));
  ASSERT_EQ(cut.runs.size(), 1u);
  EXPECT_LE(cut.runs[0].span.text.size(), maxTextBytes);
}

TEST(GeckoTextTest, ARunIsCutWhereItsLinesBreak) {
  const TextRun tile{{"AAlice Smith", 0, 12}, 0};
  // The avatar letter on one line, the name on the line below.
  EXPECT_EQ(splitAtLines(tile, TextSpan{"A", 0, 1}, TextSpan{"Alice Smith", 1, 12}),
            (std::vector<TextRun>{{{"A", 0, 1}, 0}, {{"Alice Smith", 1, 12}, 0}}));
  // One line (Gecko's line may reach past the run, over the child objects).
  EXPECT_EQ(splitAtLines(tile, TextSpan{"AAlice Smith\xEF\xBF\xBC", 0, 13}, TextSpan{"x", 0, 13}),
            (std::vector<TextRun>{tile}));
  // Lines not known: the run as it is.
  EXPECT_EQ(splitAtLines(tile, std::nullopt, std::nullopt), (std::vector<TextRun>{tile}));
  // Three lines: the middle is one piece; white space at the cuts is trimmed.
  const TextRun three{{"A \nBob Martin\n Host", 4, 23}, 2};
  EXPECT_EQ(splitAtLines(three, TextSpan{"A \n", 4, 7}, TextSpan{" Host", 18, 23}),
            (std::vector<TextRun>{{{"A", 4, 5}, 2}, {{"Bob Martin", 7, 17}, 2}, {{"Host", 19, 23}, 2}}));
  // Lines outside the run are ignored.
  EXPECT_EQ(splitAtLines(tile, TextSpan{"", -5, 40}, TextSpan{"", 50, 2}), (std::vector<TextRun>{tile}));
}

TEST(GeckoTextTest, RunsStandBeforeTheChildWhoseObjectCharacterFollowsThem) {
  const std::vector<TextRun> runs{{{"a", 0, 1}, 0}, {{"b", 2, 3}, 1}, {{"c", 4, 5}, 2}};
  // Children 0 and 1, runs 2, 3 and 4.
  EXPECT_EQ(interleaved(2, runs, 2), (std::vector<size_t>{2, 0, 3, 1, 4}));
  EXPECT_EQ(interleaved(0, {}, 0), std::vector<size_t>{});
  EXPECT_EQ(interleaved(3, {}, 3), (std::vector<size_t>{0, 1, 2}));
  // The text does not account for the children: runs first.
  EXPECT_EQ(interleaved(1, runs, 2), (std::vector<size_t>{1, 2, 3, 0}));
}

}  // namespace
}  // namespace platform::atspi
