#pragma once
// The questions to the session bus and the accessibility registry: where the accessibility bus
// is and whether it is on, and which applications are registered. Above both the connection
// and the reply decoding, which know nothing of each other.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/atspi/atspi_bus.h"
#include "platform/atspi/atspi_decode.h"

namespace platform::atspi {

// The accessibility bus of the session, as `org.a11y.Bus` tells it, and whether accessibility
// is switched on there.
struct AccessibilityBus {
  std::unique_ptr<Connection> connection;  // null when unreachable
  bool enabled = false;                    // org.a11y.Status IsEnabled
  bool switchedOn = false;                 // this call turned IsEnabled from false to true
};

// Asks the session bus for the accessibility bus; with `enable`, sets IsEnabled when it is
// off. `connect` false answers only the enabled state (no connection is made).
AccessibilityBus accessibilityBus(bool enable, bool connect, std::chrono::milliseconds timeout);

// One application on the accessibility bus: its root object and its process.
struct BusApplication {
  Ref ref;
  std::optional<int> pid;  // absent when the bus cannot tell
};

// The applications the registry lists, with their processes, all asked at once within `timeout`.
std::vector<BusApplication> busApplications(Connection& connection, std::chrono::milliseconds timeout);

}  // namespace platform::atspi
