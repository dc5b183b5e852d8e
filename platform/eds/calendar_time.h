#pragma once
// Dates and times as calendars write them, made into instants without the calendar library.
// iCalendar's dates are those of the Gregorian calendar for every year, 0 to 9999; the
// library's own arithmetic counts the years before 1753 by the older calendar (13 days apart
// by then) and calls every year after 3000 invalid, so events of those years are taken
// from their fields here.

#include <cstdint>
#include <optional>

#include "platform/calendar_store.h"

namespace platform {

// A date and a time of day as a calendar writes them, in no particular zone.
struct CivilTime {
  int year = 1970;
  int month = 1;   // 1 to 12
  int day = 1;     // 1 to 31; a day past the month's end is a day of the next month
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 60 (a leap second is the next minute's first)
};

// The days from 1970-01-01 to a date, negative before it.
std::int64_t daysFromCivil(std::int64_t year, int month, int day);

// The date `days` after 1970-01-01 (midnight).
CivilTime civilFromDays(std::int64_t days);

// The instant of `time` read with a zone `offset` seconds east of UTC; nothing when a field
// lies outside its range or the year outside 0 to 9999.
std::optional<Instant> instantOf(const CivilTime& time, int offset);

// `time` moved by `days` on the calendar and then `seconds` on the clock, as an iCalendar
// duration moves a start; seconds past midnight carry into the days.
CivilTime added(const CivilTime& time, std::int64_t days, std::int64_t seconds);

}  // namespace platform
