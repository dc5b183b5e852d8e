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

// The registry's bus name and an object it serves; the version is that of the libraries.
constexpr const char* kRegistryName = "org.gnome.evolution.dataserver.Sources5";
constexpr const char* kRegistryPath = "/org/gnome/evolution/dataserver/SourceManager";
// How long the access check waits for the bus and the registry.
constexpr int kAccessCheckMs = 5000;

// The module's file name; it lives next to the program.
constexpr const char* kCalendarModule = "libkavri-calendar-eds.so";

// The session bus's address when it can be found without starting one, else "". Unset, GIO
// would fall back to the runtime folder's bus and then to launching a bus of its own; the
// latter is refused.
inline std::string sessionBusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return std::strstr(address, "autolaunch:") == nullptr ? address : "";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return "";
  struct stat info {};
  const std::string socket = std::string(runtime) + "/bus";
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return "";
  return "unix:path=" + socket;
}

inline bool sessionBusKnown() {
  return !sessionBusAddress().empty();
}

}  // namespace platform
