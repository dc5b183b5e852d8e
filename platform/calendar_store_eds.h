#pragma once
// Between the calendar service of Linux and its module over the Evolution Data Server: the
// module's entry point, and the one check both sides make before any bus is touched.

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/calendar_store.h"

// The module's service; it lives as long as the process.
extern "C" platform::CalendarService* kavri_calendar_eds_service();

namespace platform {

// The module's file name; it lives next to the program.
constexpr const char* kCalendarModule = "libkavri-calendar-eds.so";

// Whether the session bus can be found without starting one. Unset, GIO would fall back to
// the runtime folder's bus and then to launching a bus of its own; the latter is refused.
inline bool sessionBusKnown() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return std::strstr(address, "autolaunch:") == nullptr;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat info {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace platform
