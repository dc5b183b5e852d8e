#include "calendar/dates.h"

#include <gtest/gtest.h>

#include "calendar/tests/case_names.h"

#include <cmath>

#include "calendar/commands.h"

namespace calendar {
namespace {

struct DateCase {
  std::string text;
  std::optional<double> instant;
  friend void PrintTo(const DateCase& c, std::ostream* os) { calendar_test::printCase(c.text, os); }
};

class DateTest : public testing::TestWithParam<DateCase> {};

TEST_P(DateTest, ReadsInternetDateTimes) {
  const auto got = internetDate(GetParam().text);
  ASSERT_EQ(got.has_value(), GetParam().instant.has_value()) << GetParam().text;
  if (got) {
    EXPECT_DOUBLE_EQ(*got, *GetParam().instant) << GetParam().text;
  }
}

constexpr double k0930 = 1741080600;  // 2025-03-04T09:30:00Z

INSTANTIATE_TEST_SUITE_P(
    Cases, DateTest,
    testing::Values(
        DateCase{"2025-03-04T09:30:00Z", k0930}, DateCase{"2025-03-04T10:30:00+01:00", k0930},
        DateCase{"2025-03-04T04:00:00-05:30", k0930}, DateCase{"2025-03-04T09:30:00.250Z", k0930 + 0.25},
        DateCase{"2025-03-04T09:30:00.5+00:00", k0930 + 0.5}, DateCase{"2025-03-04t09:30:00z", k0930},
        DateCase{"1970-01-01T00:00:00Z", 0.0}, DateCase{"1969-12-31T23:59:59Z", -1.0},
        DateCase{"2024-02-29T00:00:00Z", 1709164800.0}, DateCase{"2023-02-29T00:00:00Z", std::nullopt},
        DateCase{"2025-03-04", std::nullopt}, DateCase{"2025-03-04T09:30:00", std::nullopt},
        DateCase{"2025-03-04T09:30Z", std::nullopt}, DateCase{"2025-03-04 09:30:00Z", std::nullopt},
        DateCase{"2025-03-04T09:30:00.Z", std::nullopt}, DateCase{"2025-03-04T09:30:00+0100", std::nullopt},
        DateCase{"2025-13-04T09:30:00Z", std::nullopt}, DateCase{"2025-03-04T24:00:00Z", std::nullopt},
        DateCase{"2025-03-04T09:60:00Z", std::nullopt}, DateCase{"2025-03-04T09:30:00Z ", std::nullopt},
        DateCase{" 2025-03-04T09:30:00Z", std::nullopt}, DateCase{"--to", std::nullopt},
        DateCase{"", std::nullopt}));

TEST(Date, NothingGivesNothing) {
  EXPECT_FALSE(date(std::optional<std::string>()));
}

TEST(Option, TakesTheArgumentAfterTheFirstMatch) {
  const std::vector<std::string> args = {"kavri-calendar", "events", "--from", "--to", "x", "--from", "y"};
  EXPECT_EQ(option(args, "--from"), "--to");
  EXPECT_EQ(option(args, "--to"), "x");
  EXPECT_EQ(option(args, "--none"), std::nullopt);
  EXPECT_EQ(option({"kavri-calendar", "watch", "--back-minutes"}, "--back-minutes"), std::nullopt);
}

TEST(Number, NeedsTheWholeText) {
  EXPECT_EQ(number("90"), 90);
  EXPECT_EQ(number("1.5"), 1.5);
  EXPECT_EQ(number("2e1"), 20);
  EXPECT_EQ(number("0x1p4"), 16);
  EXPECT_EQ(number("-5"), -5);
  EXPECT_TRUE(std::isinf(*number("inf")));
  EXPECT_TRUE(std::isnan(*number("nan")));
  for (const char* bad : {"", " 5", "5 ", "abc", "5m", "\t1"}) EXPECT_EQ(number(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace calendar
