#pragma once
// A private calendar server for end-to-end tests: the Evolution Data Server activated on a
// private session bus in a private home, reached from the test process through the client
// library to make calendars, identities and events as a user's calendar program would.
//
// The home's environment becomes the test process's own (before any GLib call), so make
// one server per test process, before any thread starts.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/desktop.h"

namespace testing_support {

class CalendarServer {
 public:
  // `zone` is the TZ of the test process and of the programs it starts.
  explicit CalendarServer(const std::string& zone = "Europe/Berlin");
  ~CalendarServer();
  CalendarServer(const CalendarServer&) = delete;
  CalendarServer& operator=(const CalendarServer&) = delete;

  // Why the server could not start; absent when it runs.
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  PrivateHome& home() { return home_; }
  const Environment& environment() const { return home_.environment(); }

  // The identifier of the built-in local calendar.
  std::string localCalendar() const;
  // Makes a local calendar of that name and colour ("#rrggbb"); its identifier, or "" when
  // the server refused.
  std::string addCalendar(const std::string& name, const std::string& color);
  // Enables or disables a calendar in the registry; true when the registry took it.
  bool setEnabled(const std::string& calendar, bool enabled);
  // Gives a calendar another display name in the registry; true when the registry took it.
  bool rename(const std::string& calendar, const std::string& name);
  // Makes a mail identity of the user with this address.
  bool addIdentity(const std::string& address);

  // Makes a zone of the time-zone database known to a calendar, for events that name it.
  bool addZone(const std::string& calendar, const std::string& location);
  // Makes a zone known to a calendar by its own definition (a VTIMEZONE's iCalendar text),
  // under whatever TZID it has, as invitations bring them.
  bool addZoneDefinition(const std::string& calendar, const std::string& vtimezone);
  // Adds a VEVENT (its iCalendar text) to a calendar; its UID, or "" on failure.
  std::string addEvent(const std::string& calendar, const std::string& vevent);
  // Adds many VEVENTs in one call; true when all were taken.
  bool addEvents(const std::string& calendar, const std::vector<std::string>& vevents);
  // Replaces many whole events (each VEVENT with the UID of one) in one call; true when all
  // were taken.
  bool modifyEvents(const std::string& calendar, const std::vector<std::string>& vevents);
  // Replaces one instance of a recurring event with the given VEVENT (which carries the
  // RECURRENCE-ID), leaving the others as they are.
  bool modifyInstance(const std::string& calendar, const std::string& vevent);
  // Removes one instance of a recurring event (`rid` as in its RECURRENCE-ID).
  bool removeInstance(const std::string& calendar, const std::string& uid, const std::string& rid);
  // The TZID under which the client library knows a zone of the time-zone database.
  static std::string zoneId(const std::string& location);

  // The process ids of the server's processes whose command name starts with `name`.
  std::vector<int> processes(const std::string& name) const;

  struct State;

 private:
  PrivateHome home_;
  std::unique_ptr<PrivateBus> bus_;
  std::optional<std::string> unavailable_;
  std::unique_ptr<State> state_;
};

}  // namespace testing_support
