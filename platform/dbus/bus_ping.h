#pragma once
// One question to the session bus without any D-Bus library: whether a name answers a ping.
// It is all that `kavri-calendar status` asks of the bus, and the libraries' start-up costs
// many times the round trip. Only the forms of the protocol it needs are spoken: a local
// socket address, EXTERNAL authentication, and the header fields of messages that come back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/dbus/bus_address.h"

namespace platform {

struct BusMessage {
  std::uint8_t type = 0;  // 1 call, 2 return, 3 error, 4 signal
  std::optional<std::uint32_t> replySerial;
  std::size_t length = 0;  // of the whole message
};

enum class BusParse { incomplete, malformed, done };

// Reads the header of the message at the start of `data`.
BusParse parseBusMessage(const std::uint8_t* data, std::size_t size, BusMessage& message);

enum class BusPing {
  answered,     // the name answered
  refused,      // the bus or the name answered with an error
  silent,       // the bus was reached but gave no answer in time, or a broken one
  unreachable,  // no bus there, or one that does not speak the forms spoken here
};

// Whether `name` answers org.freedesktop.DBus.Peer.Ping at `path` on the bus behind `socket`
// (the bus may start the name's service). The whole exchange, connecting and authenticating
// included, ends within `timeoutMs`.
BusPing pingOnBus(const std::string& socket, const std::string& name, const std::string& path, int timeoutMs);

}  // namespace platform
