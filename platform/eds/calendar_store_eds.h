#pragma once
// Between the calendar service of Linux and its module over the Evolution Data Server: the
// module's entry point, and the one check both sides make before any bus is touched.

#include <string>

#include "platform/calendar_store.h"
#include "platform/dbus/bus_address.h"

// The module's service; it lives as long as the process.
extern "C" platform::CalendarService* kavri_calendar_eds_service();

namespace platform {

// The registry's bus name and an object it serves; the version is that of the libraries.
inline constexpr const char* registryName = "org.gnome.evolution.dataserver.Sources5";
inline constexpr const char* registryPath = "/org/gnome/evolution/dataserver/SourceManager";
// How long the access check waits for the bus and the registry.
inline constexpr int accessCheckMs = 5000;

// The module's file name; it lives among the package's private libraries, or next to the
// program in the build tree.
inline constexpr const char* calendarModule = "libkavri-calendar-eds.so";

inline bool sessionBusKnown() {
  return sessionBusAddress().has_value();
}

}  // namespace platform
