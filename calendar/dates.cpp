#include "calendar/dates.h"

#include <cstdint>

namespace calendar {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool done() const { return at_ == text_.size(); }
  bool digits(size_t count, int& value) {
    if (text_.size() - at_ < count) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = text_[at_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    at_ += count;
    return true;
  }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool takeDigit(int& digit) {
    if (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      digit = text_[at_++] - '0';
      return true;
    }
    return false;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

bool leapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
  static constexpr int monthLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : monthLengths[month - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(int year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<platform::Instant> internetDate(std::string_view text) {
  Reader r(text);
  int year, month, day, hour, minute, second;
  if (!r.digits(4, year) || !r.take('-') || !r.digits(2, month) || !r.take('-') || !r.digits(2, day)) {
    return std::nullopt;
  }
  if (!r.take('T') && !r.take('t')) return std::nullopt;
  if (!r.digits(2, hour) || !r.take(':') || !r.digits(2, minute) || !r.take(':') || !r.digits(2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  double fraction = 0;
  if (r.take('.')) {
    int digit;
    if (!r.takeDigit(digit)) return std::nullopt;
    double scale = 0.1;
    do {
      fraction += digit * scale;
      scale /= 10;
    } while (r.takeDigit(digit));
  }
  int offset = 0;
  if (!r.take('Z') && !r.take('z')) {
    int sign = 0;
    if (r.take('+'))
      sign = 1;
    else if (r.take('-'))
      sign = -1;
    else
      return std::nullopt;
    int offsetHours, offsetMinutes;
    if (!r.digits(2, offsetHours) || !r.take(':') || !r.digits(2, offsetMinutes) || offsetHours > 23 ||
        offsetMinutes > 59) {
      return std::nullopt;
    }
    offset = sign * (offsetHours * 3600 + offsetMinutes * 60);
  }
  if (!r.done()) return std::nullopt;
  const std::int64_t seconds =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return static_cast<double>(seconds) + fraction;
}

std::optional<platform::Instant> date(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return internetDate(*text);
}

}  // namespace calendar
