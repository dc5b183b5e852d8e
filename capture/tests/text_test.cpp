#include "capture/text.h"

#include <gtest/gtest.h>

namespace voxtrail {
namespace {

TEST(TextTest, LowerCasingIsFullUnicode) {
  EXPECT_EQ(lowercased("Alice SMITH"), "alice smith");
  EXPECT_EQ(lowercased("ÉMILE Zoë"), "émile zoë");
  EXPECT_EQ(lowercased("ΣΟΦΙΑ"), "σοφια");
  // Full mapping: one capital becomes two code points.
  EXPECT_EQ(lowercased("\u0130"), "i\u0307");
  EXPECT_EQ(lowercased(""), "");
}

TEST(TextTest, CountsUserPerceivedCharacters) {
  EXPECT_EQ(graphemeCount("abc"), 3u);
  EXPECT_EQ(graphemeCount("e\u0301"), 1u);               // e and a combining accent
  EXPECT_EQ(graphemeCount("\U0001F44D\U0001F3FD"), 1u);  // thumbs up with a skin tone
  EXPECT_EQ(graphemeCount("\r\n"), 1u);
  EXPECT_EQ(graphemeCount(""), 0u);
}

TEST(TextTest, CutsNeverSplitACharacter) {
  EXPECT_EQ(firstGraphemes("abcdef", 3), "abc");
  EXPECT_EQ(firstGraphemes("ab", 3), "ab");
  EXPECT_EQ(firstGraphemes("e\u0301e\u0301e\u0301", 2), "e\u0301e\u0301");
  EXPECT_EQ(firstGraphemes("abc", 0), "");
}

TEST(TextTest, InvalidUtf8DoesNotCrash) {
  const std::string bad = "\xff\xfe\xc3";
  EXPECT_FALSE(lowercased(bad).empty());
  EXPECT_GT(graphemeCount(bad), 0u);
  EXPECT_LE(firstGraphemes(bad + bad, 2).size(), 6u);
}

}  // namespace
}  // namespace voxtrail
