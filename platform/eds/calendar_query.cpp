#include "platform/eds/calendar_query.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/eds/glib_plumbing.h"

namespace platform {

ICalTimezone* localZone() {
  static ICalTimezone* zone = [] {
    const char* tz = std::getenv("TZ");
    if (tz && *tz == ':') ++tz;
    ICalTimezone* found = nullptr;
    if (tz && *tz) found = i_cal_timezone_get_builtin_timezone(tz);
    if (!found && !(tz && *tz)) found = e_cal_util_get_system_timezone();
    return found ? found : i_cal_timezone_get_utc_timezone();
  }();
  return zone;
}

ServerWindow serverWindow(Instant from, Instant to) {
  return {static_cast<time_t>(std::floor(std::max(from - serverSlack, 0.0))),
          static_cast<time_t>(std::ceil(std::min(to + serverSlack, 253402300799.0)))};
}

gchar* serverRange(Instant from, Instant to) {
  const ServerWindow window = serverWindow(from, to);
  Text fromText(isodate_from_time_t(window.from));
  Text toText(isodate_from_time_t(window.to));
  return g_strdup_printf(
      "(or (occur-in-time-range? (make-time \"%s\") (make-time \"%s\")) (has-recurrences?))", fromText.get(),
      toText.get());
}

}  // namespace platform
