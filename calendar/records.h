#pragma once
// Event records: the JSON object of one calendar event and its participants, and the list of
// them for a range.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/calendar_store.h"

namespace calendar {

std::string eventStatus(long number);
std::string participantStatus(long number);
std::string participantType(long number);

// "#rrggbb" of a colour's sRGB components; nothing without a colour or an sRGB form.
std::optional<std::string> hex(const std::optional<platform::CalendarColor>& color);

// Milliseconds since 1970, the fraction cut toward zero.
std::int64_t milliseconds(platform::Instant instant);

nlohmann::json person(const platform::Participant& participant);
nlohmann::json attendee(const platform::Participant& participant);
std::string myStatus(const platform::Event& event);

// The event's object, or nothing when it has no start or no end.
std::optional<nlohmann::json> describe(const platform::Event& event);

// The described events of [from, to], in start order.
nlohmann::json events(platform::CalendarStore& store, platform::Instant from, platform::Instant to);

}  // namespace calendar
