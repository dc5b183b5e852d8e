// The calendar service of Linux: the Evolution Data Server, whose client libraries (some
// fifty shared libraries with GLib's type system) live in a module loaded on first need.
// A program that only parses, or that finds no session bus, never pays for loading them.

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/calendar_store.h"
#include "platform/dbus/bus_ping.h"
#include "platform/eds/calendar_store_eds.h"

namespace platform {
namespace {

#ifndef KAVRI_PKGLIBDIR_FROM_BINDIR
#define KAVRI_PKGLIBDIR_FROM_BINDIR "../lib/kavri"
#endif

// Where the module may lie, for a program in `folder` (ending in a slash), in the order tried.
std::vector<std::string> modulePlaces(const std::string& folder) {
  return {folder + KAVRI_PKGLIBDIR_FROM_BINDIR + "/" + calendarModule, folder + calendarModule};
}

// What this process has learnt of the calendar service, once for all its commands: the module
// (loaded on first need) or why it cannot be loaded, and until when the session bus counts as
// silent, so that a command that checks twice (request reports a fresh status after asking)
// pays the bound once.
class ServiceState {
 public:
  using Clock = std::chrono::steady_clock;

  // The module's service, or null (see loadError()).
  CalendarService* module() {
    std::call_once(loaded_, [this] { service_ = load(); });
    return service_;
  }
  const std::string& loadError() const { return loadError_; }

  bool silent() const { return Clock::now().time_since_epoch().count() < silentUntil_.load(); }
  void silentFor(Clock::duration bound) { silentUntil_ = (Clock::now() + bound).time_since_epoch().count(); }

 private:
  CalendarService* load() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    // Installed, the module sits among the package's private libraries; in the build tree,
    // next to the program. Both are found from the program's own place, never from the
    // current directory or the environment.
    void* library = nullptr;
    std::string path;
    for (const std::string& candidate : modulePlaces(folder)) {
      path = candidate;
      library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (library) break;
      // The first place's reason is the one to tell: the installed module is the one missing.
      const char* text = ::dlerror();
      if (loadError_.empty()) loadError_ = text ? text : "cannot load " + candidate;
      // A module that is there but cannot load says why; a missing one lets the next place try.
      if (::access(candidate.c_str(), F_OK) == 0) {
        loadError_ = text ? text : "cannot load " + candidate;
        break;
      }
    }
    if (!library) return nullptr;
    loadError_.clear();
    using Entry = CalendarService* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(library, "kavri_calendar_eds_service"));
    if (!entry) {
      loadError_ = path + " has no calendar service";
      return nullptr;
    }
    return entry();
  }

  std::once_flag loaded_;
  CalendarService* service_ = nullptr;
  std::string loadError_;
  std::atomic<Clock::rep> silentUntil_{0};
};

ServiceState& state() {
  static ServiceState state;
  return state;
}

// The access status of this system's calendar service.
long accessStatus() {
  const std::optional<std::string> address = sessionBusAddress();
  if (!address) return restricted;
  using Clock = ServiceState::Clock;
  const auto bound = std::chrono::milliseconds(accessCheckMs);
  if (state().silent()) return restricted;
  // The common case, a local socket, is one ping without loading any library; any other
  // transport, or a bus that speaks otherwise than expected, is the client library's. A bus
  // that was reached and stayed silent is not asked again: the check is paid once.
  if (const std::optional<std::string> socket = busSocket(*address)) {
    switch (pingOnBus(*socket, registryName, registryPath, accessCheckMs)) {
      case BusPing::answered:
        return fullAccess;
      case BusPing::refused:
        return restricted;
      case BusPing::silent:
        state().silentFor(bound);
        return restricted;
      case BusPing::unreachable:
        break;
    }
  }
  CalendarService* service = state().module();
  if (!service) return restricted;
  const Clock::time_point start = Clock::now();
  const long status = service->authorizationStatus();
  // A library check that gave up at its bound met a silent bus too.
  if (status != fullAccess && Clock::now() - start >= bound * 9 / 10) state().silentFor(bound);
  return status;
}

// A store whose queries go to the module's, made when the first one comes.
class LinuxStore final : public CalendarStore {
 public:
  void requestFullAccess(AccessCompletion completion) override {
    // Nothing to ask the user: the answer is the status, at once.
    if (accessStatus() == fullAccess) {
      completion(true, std::nullopt);
    } else if (sessionBusKnown() && !state().module()) {
      completion(false, "the calendar client cannot be loaded: " + state().loadError());
    } else {
      completion(false, std::string("no calendar server answers on the session bus"));
    }
  }
  std::vector<Event> events(Instant from, Instant to) override {
    CalendarStore* store = inner();
    return store ? store->events(from, to) : std::vector<Event>();
  }
  void refreshSourcesIfNecessary() override {
    if (CalendarStore* store = inner()) store->refreshSourcesIfNecessary();
  }

 private:
  CalendarStore* inner() {
    if (!inner_ && sessionBusKnown()) {
      if (CalendarService* service = state().module()) inner_ = service->newStore();
    }
    return inner_.get();
  }
  std::unique_ptr<CalendarStore> inner_;
};

class LinuxService final : public CalendarService {
 public:
  long authorizationStatus() override { return accessStatus(); }
  std::unique_ptr<CalendarStore> newStore() override { return std::make_unique<LinuxStore>(); }
  void onChange(std::function<void()> handler) override {
    if (!sessionBusKnown()) return;
    if (CalendarService* service = state().module()) service->onChange(std::move(handler));
  }
  void watchWindow(Instant from, Instant to) override {
    if (!sessionBusKnown()) return;
    if (CalendarService* service = state().module()) service->watchWindow(from, to);
  }
};

}  // namespace

CalendarService& systemCalendarService() {
  static LinuxService service;
  return service;
}

}  // namespace platform
