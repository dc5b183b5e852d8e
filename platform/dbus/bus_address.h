#pragma once
// Session bus addresses: where a bus listens, read without any D-Bus library, so that a program
// can tell there is no bus before it loads one.

#include <optional>
#include <string>

namespace platform {

// The local socket of a bus address ("unix:path=..." or "unix:abstract=...", the first such
// entry of a list, its escapes decoded); abstract names begin with a NUL. Absent when the
// address has none.
std::optional<std::string> busSocket(const std::string& address);

// The session bus's address as the D-Bus libraries find it: DBUS_SESSION_BUS_ADDRESS, else the
// socket "bus" in XDG_RUNTIME_DIR. Absent when there can be no bus: no address and no such
// socket, or an address of one local socket path that is not a socket; and for an address
// that would launch a bus ("autolaunch:"): no program here ever starts one.
std::optional<std::string> sessionBusAddress();

}  // namespace platform
