// The AT-SPI2 back end's routes to applications: their own sockets, the bus, and leaving a
// hung one alone (see DESIGN.md).

#include "platform/atspi/atspi_routes.h"

#include <algorithm>

namespace platform::atspi {

namespace {

using namespace std::chrono_literals;

constexpr size_t maxDirect = 16;     // connections straight to applications
constexpr auto sweepEvery = 1000ms;  // how often those are checked for a peer gone
constexpr auto perQueued = 100us;    // what one call ahead may hold a call up by, well above a browser's

}  // namespace

Call call(const Ref& ref, const char* interface, const char* method, std::vector<Argument> arguments) {
  Call c;
  c.destination = ref.bus;
  c.path = ref.path;
  c.interface = interface;
  c.method = method;
  c.arguments = std::move(arguments);
  return c;
}

bool Routes::isShunned(const std::string& name) {
  const auto found = shunned_.find(name);
  if (found == shunned_.end()) return false;
  if (Clock::now() < found->second) return true;
  shunned_.erase(found);
  return false;
}

void Routes::run(Connection* bus, std::vector<Call>& calls, Clock::time_point deadline,
                 std::vector<Call>* onBus) {
  batchStart_ = uses_ + 1;
  std::vector<std::pair<Connection*, std::vector<size_t>>> groups;
  for (size_t i = 0; i < calls.size(); ++i) {
    Connection* via = direct(bus, calls[i].destination);
    if (!via) via = bus;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == via; });
    if (group == groups.end()) group = groups.insert(groups.end(), {via, {}});
    group->second.push_back(i);
  }
  std::vector<std::vector<Call>> parts(groups.size());
  std::vector<Connection::Batch> batches;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups.size() == 1) {
      batches.push_back({groups[g].first, &calls, deadline});
      break;
    }
    parts[g].reserve(groups[g].second.size());
    for (size_t i : groups[g].second) parts[g].push_back(std::move(calls[i]));
    batches.push_back({groups[g].first, &parts[g], deadline});
  }
  // The calls on the bus that go to an application wait there behind ours: one that rides
  // along a page's thousands of reads is answered after them, and is not late for that.
  if (onBus && !onBus->empty())
    batches.push_back(
        {bus, onBus, std::min(deadline, Clock::now() + perCall + perQueued * std::ssize(calls))});
  if (batches.empty()) return;
  Connection::runAll(batches);
  if (groups.size() > 1) {
    for (size_t g = 0; g < groups.size(); ++g)
      for (size_t k = 0; k < groups[g].second.size(); ++k)
        calls[groups[g].second[k]] = std::move(parts[g][k]);
  }
  for (const Call& c : calls) {
    if (!c.timedOut) continue;
    shunned_[c.destination] = Clock::now() + shunned;
    // An application that stops answering keeps no connection here; it is asked for one
    // again once it is no longer left alone.
    const auto straight = direct_.find(c.destination);
    if (straight != direct_.end() && straight->second.connection) direct_.erase(straight);
  }
}

Connection* Routes::direct(Connection* bus, const std::string& name) {
  if (name.empty() || name.front() != ':') return nullptr;  // the bus itself, or the registry
  const auto found = direct_.find(name);
  if (found != direct_.end()) {
    found->second.used = ++uses_;
    if (!found->second.connection || !found->second.connection->closed())
      return found->second.connection.get();
    found->second.connection.reset();  // the application went; its name is never given again
    return nullptr;
  }
  if (direct_.size() >= 256)
    std::erase_if(direct_, [](const auto& entry) { return !entry.second.connection; });
  watchDepartures(bus);
  std::vector<Call> asked;
  asked.push_back(call(Ref{name, std::string(applicationPath)}, "org.a11y.atspi.Application",
                       "GetApplicationBusAddress"));
  asked.push_back(call(Ref{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", {name}));
  const auto deadline = Clock::now() + perCall;
  bus->run(asked, deadline);
  if (asked[0].timedOut) shunned_[name] = Clock::now() + shunned;
  const std::optional<std::string> address = decodeString(bus->api(), asked[0].reply.get());
  const std::optional<uint32_t> pid = decodeUint(bus->api(), asked[1].reply.get());
  std::unique_ptr<Connection> opened;
  if (address && pid && *pid <= 0x7fffffffu) {
    const auto left = std::max(1ms, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    opened = Connection::openDirect(bus->api(), *address, static_cast<int>(*pid), left);
  }
  if (opened) {
    size_t open = 0;
    auto oldest = direct_.end();
    for (auto entry = direct_.begin(); entry != direct_.end(); ++entry) {
      if (!entry->second.connection) continue;
      ++open;
      // One that the batch being made already uses stays.
      if (entry->second.used < batchStart_ &&
          (oldest == direct_.end() || entry->second.used < oldest->second.used))
        oldest = entry;
    }
    if (open >= maxDirect && oldest != direct_.end()) direct_.erase(oldest);  // asked again when used again
  }
  Direct& made = direct_[name];
  made.connection = std::move(opened);
  made.used = ++uses_;
  return made.connection.get();
}

void Routes::sweep() {
  const auto now = Clock::now();
  if (now < sweptAt_ + sweepEvery) return;
  sweptAt_ = now;
  std::erase_if(direct_,
                [](auto& entry) { return entry.second.connection && entry.second.connection->hungUp(); });
}

void Routes::watchDepartures(Connection* bus) {
  if (watching_) return;
  watching_ = true;
  std::vector<Call> asked;
  asked.push_back(call(Ref{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                       "AddMatch",
                       {std::string("type='signal',sender='org.a11y.atspi.Registry',interface='org.a11y."
                                    "atspi.Event.Object',member='ChildrenChanged',path='/org/a11y/atspi/"
                                    "accessible/root',arg0='remove'")}));
  asked.push_back(call(Ref{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                       "GetNameOwner", {std::string("org.a11y.atspi.Registry")}));
  bus->run(asked, Clock::now() + perCall);
  registry_ = decodeString(bus->api(), asked[1].reply.get()).value_or("");
}

bool Routes::fromRegistry(const Dbus& api, DBusMessage* message) {
  const char* sender = api.sender(message);
  if (registry_.empty() || !sender || registry_ != sender) return false;
  // Acted on between batches: a batch may be out on that application's connection now.
  if (const std::optional<std::string> gone = atspi::departed(api, message);
      gone && departures_.size() < 1024)
    departures_.push_back(std::move(*gone));
  return true;
}

std::vector<std::string> Routes::takeDepartures() {
  std::vector<std::string> gone = std::move(departures_);
  departures_.clear();
  return gone;
}

void Routes::departed(const std::string& name) {
  direct_.erase(name);
  shunned_.erase(name);
}

void Routes::clear() {
  direct_.clear();
  watching_ = false;
  registry_.clear();
  departures_.clear();
}

}  // namespace platform::atspi
