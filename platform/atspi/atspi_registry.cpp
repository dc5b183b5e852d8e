#include "platform/atspi/atspi_registry.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/dbus/bus_address.h"

namespace platform::atspi {

AccessibilityBus accessibilityBus(bool enable, bool connect, std::chrono::milliseconds timeout) {
  AccessibilityBus result;
  const std::optional<std::string> address = sessionBusAddress();
  if (!address) return result;  // no session bus: nothing to load libdbus for
  const Dbus* api = dbus();
  if (!api) return result;
  const auto deadline = Clock::now() + timeout;
  std::unique_ptr<Connection> session = Connection::open(*api, *address, timeout);
  if (!session) return result;

  auto busCall = [&](const char* interface, const char* method, std::vector<Argument> arguments) {
    std::vector<Call> calls(1);
    calls[0].destination = "org.a11y.Bus";
    calls[0].path = "/org/a11y/bus";
    calls[0].interface = interface;
    calls[0].method = method;
    calls[0].arguments = std::move(arguments);
    calls[0].autoStart = true;  // the session starts its accessibility bus on demand
    session->run(calls, deadline);
    return std::move(calls[0].reply);
  };
  const Message state = busCall("org.freedesktop.DBus.Properties", "Get",
                                {std::string("org.a11y.Status"), std::string("IsEnabled")});
  result.enabled = decodeBooleanProperty(*api, state.get()).value_or(false);
  if (!result.enabled && enable) {
    const Message set = busCall("org.freedesktop.DBus.Properties", "Set",
                                {std::string("org.a11y.Status"), std::string("IsEnabled"), Boxed{true}});
    if (set) result.enabled = result.switchedOn = true;
  }
  if (!connect) return result;
  // As every client of the bus does, an address in the environment wins over the session's.
  std::optional<std::string> a11y;
  if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS"); given && *given) {
    a11y = given;
  } else {
    const Message reply = busCall("org.a11y.Bus", "GetAddress", {});
    a11y = decodeString(*api, reply.get());
  }
  if (!a11y || a11y->empty()) return result;
  const auto left = std::max(std::chrono::milliseconds(1),
                             std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  result.connection = Connection::open(*api, *a11y, left);
  return result;
}

std::vector<BusApplication> busApplications(Connection& connection, std::chrono::milliseconds timeout) {
  const Dbus& api = connection.api();
  const auto deadline = Clock::now() + timeout;
  std::vector<Call> listing(1);
  listing[0].destination = "org.a11y.atspi.Registry";
  listing[0].path = "/org/a11y/atspi/accessible/root";
  listing[0].interface = "org.a11y.atspi.Accessible";
  listing[0].method = "GetChildren";
  listing[0].autoStart = true;  // the bus starts its registry when first asked
  connection.run(listing, deadline);
  const std::optional<std::vector<Ref>> roots = decodeRefs(api, listing[0].reply.get(), 1000);
  if (!roots) return {};
  std::vector<Call> pids(roots->size());
  for (size_t i = 0; i < roots->size(); ++i) {
    pids[i].destination = "org.freedesktop.DBus";
    pids[i].path = "/org/freedesktop/DBus";
    pids[i].interface = "org.freedesktop.DBus";
    pids[i].method = "GetConnectionUnixProcessID";
    pids[i].arguments = {(*roots)[i].bus};
  }
  connection.run(pids, deadline);
  std::vector<BusApplication> apps;
  apps.reserve(roots->size());
  for (size_t i = 0; i < roots->size(); ++i) {
    BusApplication app{(*roots)[i], std::nullopt};
    const std::optional<uint32_t> pid = decodeUint(api, pids[i].reply.get());
    if (pid && *pid > 0 && *pid <= 0x7fffffffu) app.pid = static_cast<int>(*pid);
    apps.push_back(std::move(app));
  }
  return apps;
}

}  // namespace platform::atspi
