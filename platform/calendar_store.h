#pragma once
// The calendar store: the few operations of the system's calendar service that
// kavri-calendar needs. One implementation per system; tests use an in-memory double.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Seconds since 1970-01-01T00:00:00Z, negative before it (the system's own instant form).
using Instant = double;

// A colour as the store gives it: its sRGB components, or none when it has no sRGB form.
struct CalendarColor {
  std::optional<std::array<double, 3>> srgb;
};

struct Calendar {
  std::string title;
  std::optional<CalendarColor> color;
};

struct Participant {
  std::optional<std::string> name;
  std::string url;  // as the service holds it; usually a mailto URL
  long participantStatus = 0;
  long participantType = 0;
  bool isCurrentUser = false;
};

struct Event {
  std::optional<Instant> startDate;
  std::optional<Instant> endDate;
  std::optional<std::string> eventIdentifier;
  std::string calendarItemIdentifier;
  std::optional<std::string> title;
  bool isAllDay = false;
  std::optional<std::string> location;
  std::optional<std::string> url;
  std::optional<std::string> notes;
  std::optional<Calendar> calendar;
  long status = 0;
  std::optional<Participant> organizer;
  std::vector<Participant> attendees;
};

// The access status numbers of the service.
enum AccessStatus : long {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  fullAccess = 3,
  writeOnly = 4,
};

// Called once, later and possibly on another thread, with the granted flag and an
// error description when the service reports one.
using AccessCompletion = std::function<void(bool granted, std::optional<std::string> error)>;

class CalendarStore {
 public:
  virtual ~CalendarStore() = default;
  // Asks the user for full access to events; may show the system's prompt.
  virtual void requestFullAccess(AccessCompletion completion) = 0;
  // The events of [from, to] in all calendars, in the store's order.
  virtual std::vector<Event> events(Instant from, Instant to) = 0;
  // Lets the store fetch changes from its sources.
  virtual void refreshSourcesIfNecessary() = 0;
};

class CalendarService {
 public:
  virtual ~CalendarService() = default;
  // The access status for events; never prompts.
  virtual long authorizationStatus() = 0;
  virtual std::unique_ptr<CalendarStore> newStore() = 0;
  // `handler` is called after every change in any store, on any thread; the caller moves
  // it to its own thread. The registration lasts for the whole process.
  virtual void onChange(std::function<void()> handler) = 0;
  // The window of time whose changes `onChange` must report: the watcher's moving window,
  // given before each read of it. A service may report changes outside it too.
  virtual void watchWindow(Instant from, Instant to) = 0;
};

// The calendar service of this system.
CalendarService& systemCalendarService();

}  // namespace platform
