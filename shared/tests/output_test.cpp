#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "testing/files.h"

#include "shared/output.h"

namespace voxtrail {
namespace {

using testing_support::contents;

class EmitTest : public testing::Test {
 protected:
  void TearDown() override { std::fclose(out); }
  std::FILE* out = std::tmpfile();
};

TEST_F(EmitTest, WritesOneCompactLineWithSlashesEscaped) {
  ASSERT_TRUE(emit({{"type", "meet"}, {"url", "https://meet.google.com/abc-defg-hij"}, {"n", 2}}, out));
  ASSERT_TRUE(emit({{"type", "mic"}, {"apps", {"Zoom", "A/B"}}}, out));
  EXPECT_EQ(contents(out),
            "{\"n\":2,\"type\":\"meet\",\"url\":\"https:\\/\\/meet.google.com\\/abc-defg-hij\"}\n"
            "{\"apps\":[\"Zoom\",\"A\\/B\"],\"type\":\"mic\"}\n");
}

TEST_F(EmitTest, KeepsUtf8AsItIs) {
  ASSERT_TRUE(emit({{"type", "speaker"}, {"name", "Zoë \"Z\" Ångström"}}, out));
  EXPECT_EQ(contents(out), "{\"name\":\"Zoë \\\"Z\\\" Ångström\",\"type\":\"speaker\"}\n");
}

TEST_F(EmitTest, InvalidUtf8WritesNothing) {
  EXPECT_FALSE(emit({{"type", "speaker"}, {"name", "Al\xff"}}, out));
  EXPECT_FALSE(emit({{"type", "speaker"}, {"nested", {{"deep", {"ok", "\xc3"}}}}}, out));
  EXPECT_EQ(contents(out), "");
}

TEST(MillisecondsTest, CutsFractionsTowardZero) {
  using std::chrono::microseconds;
  const std::chrono::system_clock::time_point epoch{};
  EXPECT_EQ(milliseconds(epoch + microseconds(1'999'999)), 1999);
  EXPECT_EQ(milliseconds(epoch - microseconds(1'500)), -1);
  EXPECT_EQ(milliseconds(epoch - microseconds(999)), 0);
  EXPECT_EQ(milliseconds(epoch + std::chrono::hours(24 * 365 * 55)), 1'734'480'000'000);
}

TEST(MillisecondsTest, DefaultsToNow) {
  const int64_t before = milliseconds(std::chrono::system_clock::now());
  const int64_t now = milliseconds();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 60'000);
}

}  // namespace
}  // namespace voxtrail
