// Calendar dates and times made into instants: the Gregorian calendar for every year of
// iCalendar, where the calendar library counts the early years by the older calendar and
// refuses those after 3000.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/eds/calendar_time.h"

namespace {

using platform::added;
using platform::civilFromDays;
using platform::CivilTime;
using platform::daysFromCivil;
using platform::instantOf;

CivilTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return CivilTime{year, month, day, hour, minute, second};
}

struct InstantCase {
  CivilTime time;
  int offset;
  double instant;  // as GNU date counts them
};

TEST(CalendarTime, InstantsOfEveryEra) {
  const InstantCase cases[] = {
      {at(1970, 1, 1), 0, 0},
      {at(1969, 12, 31, 23, 59, 59), 0, -1},
      {at(2027, 3, 1, 10, 0, 0), 3600, 1803891600},  // Berlin's winter time
      {at(2000, 2, 29, 12), 0, 951825600},           // a leap day of a 400th year
      {at(2100, 3, 1), 0, 4107542400},               // 2100 has no leap day
      {at(1, 1, 1), 0, -62135596800},                // the first day of the era
      {at(1, 1, 1), 3208, -62135596800 - 3208},      // Berlin's mean time then
      {at(1752, 9, 14), 0, -6857222400},             // Britain's first Gregorian day
      {at(1582, 10, 15), 0, -12219292800},           // the Pope's
      {at(1000, 3, 1), 0, -30605126400},             // no leap day in 1000 before it
      {at(2030, 1, 1), 0, 1893456000},
      {at(3001, 12, 31, 23, 59, 59), 0, 32566751999},   // past the library's last year
      {at(9999, 12, 31, 23, 59, 59), 0, 253402300799},  // the last second of iCalendar
      {at(0, 3, 1), 0, -62162035200},
      {at(2016, 12, 31, 23, 59, 60), 0, 1483228800},  // a leap second: the next minute
      {at(2027, 4, 31), 0, 1809129600},               // past the month's end: 1 May
  };
  for (const InstantCase& c : cases) {
    const std::optional<platform::Instant> got = instantOf(c.time, c.offset);
    ASSERT_TRUE(got) << c.time.year << "-" << c.time.month << "-" << c.time.day;
    EXPECT_EQ(*got, c.instant) << c.time.year << "-" << c.time.month << "-" << c.time.day;
  }
}

TEST(CalendarTime, FieldsOutOfTheirRangeGiveNoInstant) {
  for (const CivilTime& t : {at(10000, 1, 1), at(-1, 12, 31), at(2027, 0, 1), at(2027, 13, 1), at(2027, 1, 0),
                             at(2027, 1, 32), at(2027, 1, 1, 24), at(2027, 1, 1, -1), at(2027, 1, 1, 0, 60),
                             at(2027, 1, 1, 0, 0, 61), at(2027, 1, 1, 0, 0, -1)}) {
    EXPECT_FALSE(instantOf(t, 0)) << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":"
                                  << t.minute << ":" << t.second;
  }
}

// Every day from the first of the era to the last is one day after the one before, and its
// date comes back from its count.
TEST(CalendarTime, DaysRoundTripThroughEveryYear) {
  const std::int64_t first = daysFromCivil(0, 1, 1);
  const std::int64_t last = daysFromCivil(9999, 12, 31);
  EXPECT_EQ(last - first + 1, 10000 * 365 + 2425);  // 2425 leap days in 10,000 Gregorian years
  CivilTime previous = civilFromDays(first);
  EXPECT_EQ(previous.year, 0);
  for (std::int64_t day = first + 1; day <= last; ++day) {
    const CivilTime date = civilFromDays(day);
    ASSERT_EQ(daysFromCivil(date.year, date.month, date.day), day);
    const bool nextDay =
        date.year == previous.year && date.month == previous.month && date.day == previous.day + 1;
    const bool nextMonth = date.year == previous.year && date.month == previous.month + 1 && date.day == 1;
    const bool nextYear = date.year == previous.year + 1 && date.month == 1 && date.day == 1;
    ASSERT_TRUE(nextDay || nextMonth || nextYear) << date.year << "-" << date.month << "-" << date.day;
    previous = date;
  }
  EXPECT_EQ(previous.year, 9999);
  EXPECT_EQ(previous.month, 12);
  EXPECT_EQ(previous.day, 31);
}

TEST(CalendarTime, DurationsMoveByCalendarDaysAndClockSeconds) {
  struct Case {
    CivilTime from;
    std::int64_t days, seconds;
    CivilTime to;
  };
  const Case cases[] = {
      {at(2027, 3, 1, 10), 0, 3600, at(2027, 3, 1, 11)},
      {at(2027, 3, 1, 23, 30), 0, 3600, at(2027, 3, 2, 0, 30)},
      {at(2027, 12, 31), 1, 0, at(2028, 1, 1)},
      {at(2028, 2, 28), 1, 0, at(2028, 2, 29)},
      {at(1700, 2, 28), 1, 0, at(1700, 3, 1)},  // no leap day in 1700, whatever the library says
      {at(2027, 3, 1, 10), 9, 3 * 3600, at(2027, 3, 10, 13)},
      // The year 1 to the last day of 9999, as one event's length.
      {at(1, 1, 1), daysFromCivil(9999, 12, 31) - daysFromCivil(1, 1, 1), 86399,
       at(9999, 12, 31, 23, 59, 59)},
  };
  for (const Case& c : cases) {
    const CivilTime got = added(c.from, c.days, c.seconds);
    EXPECT_EQ(instantOf(got, 0), instantOf(c.to, 0))
        << c.from.year << "-" << c.from.month << "-" << c.from.day;
    EXPECT_EQ(got.day, c.to.day);
    EXPECT_EQ(got.hour, c.to.hour);
  }
}

}  // namespace
