#include "platform/eds/calendar_time.h"

namespace platform {
namespace {

constexpr std::int64_t secondsPerDay = 86400;

// Floor division: days before 1970 still begin at their midnight.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

}  // namespace

std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // Years counted from March, so that the leap day ends the year; cycles of 400 years.
  year -= month <= 2;
  const std::int64_t era = floorDiv(year, 400);
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilTime civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = floorDiv(days, 146097);
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
  CivilTime date;
  date.day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  date.month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  date.year = static_cast<int>(yearOfEra + era * 400 + (date.month <= 2));
  return date;
}

std::optional<Instant> instantOf(const CivilTime& time, int offset) {
  if (time.year < 0 || time.year > 9999 || time.month < 1 || time.month > 12 || time.day < 1 ||
      time.day > 31 || time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 ||
      time.second < 0 || time.second > 60)
    return std::nullopt;
  const std::int64_t seconds = daysFromCivil(time.year, time.month, time.day) * secondsPerDay +
                               time.hour * 3600 + time.minute * 60 + time.second - offset;
  return static_cast<Instant>(seconds);
}

CivilTime added(const CivilTime& time, std::int64_t days, std::int64_t seconds) {
  const std::int64_t clock = time.hour * 3600 + time.minute * 60 + time.second + seconds;
  CivilTime moved =
      civilFromDays(daysFromCivil(time.year, time.month, time.day) + days + floorDiv(clock, secondsPerDay));
  const std::int64_t ofDay = clock - floorDiv(clock, secondsPerDay) * secondsPerDay;
  moved.hour = static_cast<int>(ofDay / 3600);
  moved.minute = static_cast<int>(ofDay / 60 % 60);
  moved.second = static_cast<int>(ofDay % 60);
  return moved;
}

}  // namespace platform
