#pragma once
// What the one-shot queries and the live views ask the server alike: the range query for the
// components that may have instances in a window (and how far past it the query reaches), and
// the zone floating times are read in.

#include <glib.h>
#include <libecal/libecal.h>
#include <time.h>

#include "platform/calendar_store.h"

namespace platform {

// The server reads dates, floating times and zones it has no definition of as UTC, so what
// it is asked for reaches a day further on each side than any zone's offset; the exact test
// of each instance against the range is ours.
inline constexpr double serverSlack = 86400;

// [from, to] reaching `serverSlack` further on each side, in whole seconds, held within the
// times the server can name (1970 to the end of 9999).
struct ServerWindow {
  time_t from = 0, to = 0;
};
ServerWindow serverWindow(Instant from, Instant to);

// The local time zone: TZ when it names a zone, otherwise the system's.
ICalTimezone* localZone();

// The server's query for the components that may have instances in [from, to]. It places a
// moved instance by the time it replaces, which may lie anywhere: recurring events and their
// moved instances all come, and their expansion decides.
gchar* serverRange(Instant from, Instant to);

}  // namespace platform
