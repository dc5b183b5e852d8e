#include <gtest/gtest.h>

#include "analysis/names.h"

namespace voxtrail {
namespace {

struct Case {
  const char* raw;
  const char* name;
  bool isSelf;
};

class ParseNameTest : public testing::TestWithParam<Case> {};

TEST_P(ParseNameTest, CleansTheNameAndFindsTheSelfMarker) {
  const Case& c = GetParam();
  EXPECT_EQ(parseName(c.raw), (ParsedName{c.name, c.isSelf})) << c.raw;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseNameTest,
    testing::Values(Case{"Alice Smith (You)", "Alice Smith", true},
                    Case{"  Alice \t  Smith\n( you )  ", "Alice Smith", true},
                    Case{"Alice\u00a0Smith\u2028(YOU)", "Alice Smith",
                         true},  // no-break space, line separator
                    Case{"You", "You", true}, Case{"tú", "tú", true}, Case{"Émile (VOUS)", "Émile", true},
                    Case{"Alice (Presentation)", "Alice", false}, Case{"(You)", "(You)", false},
                    Case{"Alice ()", "Alice", false}, Case{"Alice (Team (You))", "Alice (Team", false},
                    Case{"", "", false}, Case{" \n\t ", "", false}, Case{"Alice", "Alice", false},
                    Case{"Youth", "Youth", false}, Case{"x(you)", "x", true}));

TEST(ParseNameTest, InvalidUtf8IsKeptNotRejected) {
  const ParsedName parsed = parseName("Al\xff ice");
  EXPECT_EQ(parsed.name, "Al\xff ice");
  EXPECT_FALSE(parsed.isSelf);
}

}  // namespace
}  // namespace voxtrail
