#pragma once
// Where the AT-SPI2 back end's calls go: straight to an application over the socket it offers,
// else through the bus; and an application that let a call time out, left alone a while.
// Internal to the back end; why: DESIGN.md, "Batches and sockets" and "Bounds for every
// application".

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/atspi/atspi_bus.h"
#include "platform/atspi/atspi_decode.h"

namespace platform::atspi {

constexpr std::chrono::milliseconds perCall{500};
constexpr std::chrono::milliseconds shunned{5000};
// Where AT-SPI applications keep their root object.
constexpr std::string_view applicationPath = "/org/a11y/atspi/accessible/root";
constexpr uint32_t screen = 0;  // extents in screen coordinates

Call call(const Ref& ref, const char* interface, const char* method, std::vector<Argument> arguments = {});

class Routes {
 public:
  bool isShunned(const std::string& name);
  void shun(const std::string& name) { shunned_[name] = Clock::now() + shunned; }

  // Runs a batch, each call straight to its application where it lets us (which spares the
  // bus daemon two messages a call), the others through `bus`. The calls of a batch queue up
  // in the application: each may wait as long as the batch.
  // `onBus`, when given, are calls for the bus itself that go along, waited for at most `perCall`
  // and a little more for each of `calls` they may wait behind.
  void run(Connection* bus, std::vector<Call>& calls, Clock::time_point deadline, std::vector<Call>* onBus);

  // Closes the connections whose application hung up its end, now and then: one that left
  // without the registry hearing of it would otherwise keep its socket and buffers here.
  void sweep();

  // Whether `message` is the registry's (an announcement of an application that left, kept to
  // act on between batches: a batch may be out on that application's connection now).
  bool fromRegistry(const Dbus& api, DBusMessage* message);
  // The applications announced gone since last asked.
  std::vector<std::string> takeDepartures();
  // Closes the connection of an application that left, and stops leaving it alone.
  void departed(const std::string& name);
  // Everything but the applications left alone, for a new connection to the bus.
  void clear();

 private:
  // The connection straight to the application of bus name `name`, where it offers one; null
  // when it does not (its calls then go through the bus). Each application is asked once. At
  // most `maxDirect` are kept open: the one used longest ago is closed for a new one.
  Connection* direct(Connection* bus, const std::string& name);

  // Asks the bus, once a connection, for the registry's announcements of applications that
  // left, which close their connections here (see `departed`).
  void watchDepartures(Connection* bus);

  struct Direct {
    std::unique_ptr<Connection> connection;  // null when the application offers none
    uint64_t used = 0;                       // when last used, in uses
  };
  std::unordered_map<std::string, Direct> direct_;  // by bus name
  uint64_t uses_ = 0;
  uint64_t batchStart_ = 0;              // the first use by the batch being made
  std::vector<std::string> departures_;  // announced, not yet acted on
  Clock::time_point sweptAt_{};
  bool watching_ = false;  // the registry's announcements of applications that left are asked for
  std::string registry_;   // the registry's own name on the bus, the sender of those
  std::unordered_map<std::string, Clock::time_point> shunned_;
};

}  // namespace platform::atspi
