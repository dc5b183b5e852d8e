#pragma once
// Reading the instants given on the command line.

#include <optional>
#include <string>
#include <string_view>

#include "platform/calendar_store.h"

namespace calendar {

// An internet date-time (RFC 3339): 2025-03-04T09:30:00Z, with an optional fraction of a
// second and a "Z" or a "+hh:mm"/"-hh:mm" offset. Anything else gives nothing.
std::optional<platform::Instant> internetDate(std::string_view text);
// Nothing in gives nothing out.
std::optional<platform::Instant> date(const std::optional<std::string>& text);

}  // namespace calendar
