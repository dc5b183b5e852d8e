#include "calendar/records.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "calendar/links.h"
#include "calendar/text.h"

namespace calendar {
namespace {

nlohmann::json orNull(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

int colorByte(double component) {
  if (!(component > 0)) return 0;  // NaN too: no light in it
  return static_cast<int>(std::round(std::min(component, 1.0) * 255));
}

}  // namespace

std::string eventStatus(long number) {
  switch (number) {
    case 1:
      return "confirmed";
    case 2:
      return "tentative";
    case 3:
      return "canceled";
    default:
      return "none";
  }
}

std::string participantStatus(long number) {
  switch (number) {
    case 1:
      return "pending";
    case 2:
      return "accepted";
    case 3:
      return "declined";
    case 4:
      return "tentative";
    case 5:
      return "declined";  // delegated: the invitee will not come in person
    default:
      return "unknown";
  }
}

std::string participantType(long number) {
  switch (number) {
    case 1:
      return "person";
    case 2:
      return "room";
    case 3:
      return "resource";
    case 4:
      return "group";
    default:
      return "unknown";
  }
}

std::optional<std::string> hex(const std::optional<platform::CalendarColor>& color) {
  if (!color || !color->srgb) return std::nullopt;
  const auto& c = *color->srgb;
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colorByte(c[0]), colorByte(c[1]), colorByte(c[2]));
  return std::string(text);
}

std::int64_t milliseconds(platform::Instant instant) {
  const double value = std::trunc(instant * 1000);
  // Out-of-range instants are clamped rather than overflowing the conversion.
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

nlohmann::json person(const platform::Participant& participant) {
  return {{"name", orNull(nonEmpty(participant.name))}, {"email", orNull(email(participant.url))}};
}

nlohmann::json attendee(const platform::Participant& participant) {
  nlohmann::json object = person(participant);
  object["status"] = participantStatus(participant.participantStatus);
  object["me"] = participant.isCurrentUser;
  object["type"] = participantType(participant.participantType);
  return object;
}

std::string myStatus(const platform::Event& event) {
  if (event.organizer && event.organizer->isCurrentUser) return "organizer";
  for (const platform::Participant& a : event.attendees) {
    if (a.isCurrentUser) return participantStatus(a.participantStatus);
  }
  return "unknown";
}

std::optional<nlohmann::json> describe(const platform::Event& event) {
  if (!event.startDate || !event.endDate) return std::nullopt;
  std::optional<Url> url;
  if (event.url) url = parseUrl(*event.url);
  nlohmann::json attendees = nlohmann::json::array();
  for (const platform::Participant& a : event.attendees) attendees.push_back(attendee(a));
  nlohmann::json object = {
      {"id", event.eventIdentifier ? *event.eventIdentifier : event.calendarItemIdentifier},
      {"title", event.title ? *event.title : std::string()},
      {"start", milliseconds(*event.startDate)},
      {"end", milliseconds(*event.endDate)},
      {"allDay", event.isAllDay},
      {"location", orNull(nonEmpty(event.location))},
      {"url", orNull(link(url, event.location, event.notes))},
      {"calendar", event.calendar ? nlohmann::json(event.calendar->title) : nlohmann::json(nullptr)},
      {"color", orNull(event.calendar ? hex(event.calendar->color) : std::nullopt)},
      {"status", eventStatus(event.status)},
      {"myStatus", myStatus(event)},
      {"organizer", event.organizer ? person(*event.organizer) : nlohmann::json(nullptr)},
      {"attendees", std::move(attendees)},
  };
  return object;
}

nlohmann::json events(platform::CalendarStore& store, platform::Instant from, platform::Instant to) {
  std::vector<platform::Event> found = store.events(from, to);
  const auto startOf = [](const platform::Event& e) {
    return e.startDate ? *e.startDate : -std::numeric_limits<double>::infinity();
  };
  std::stable_sort(found.begin(), found.end(), [&](const platform::Event& a, const platform::Event& b) {
    return startOf(a) < startOf(b);
  });
  nlohmann::json list = nlohmann::json::array();
  for (const platform::Event& event : found) {
    if (std::optional<nlohmann::json> object = describe(event)) list.push_back(std::move(*object));
  }
  return list;
}

}  // namespace calendar
