#pragma once
// Private desktop services for end-to-end tests: a temporary home with its own XDG folders and
// a private session bus, whose processes (`Service`s) are stopped by their process ids.
// Everything a test starts here inherits only the environment built for it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/environment.h"
#include "testing/service.h"
#include "testing/temp_dir.h"

namespace testing_support {

// A temporary home: HOME, XDG_RUNTIME_DIR (mode 0700), XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME and XDG_STATE_HOME in one fresh folder, and an environment naming them.
// When it goes, every process still running with this HOME (services that a bus activated,
// daemons that went into the background) is stopped and the folder removed.
class PrivateHome {
 public:
  PrivateHome();
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path runtime() const { return dir_ / "runtime"; }
  std::filesystem::path dataHome() const { return dir_ / "data"; }
  std::filesystem::path configHome() const { return dir_ / "config"; }

  // The environment of everything started in this home; tests add to it (bus addresses,
  // the display) as they start services.
  Environment& environment() { return environment_; }
  const Environment& environment() const { return environment_; }

  // Stops every process whose environment holds this home: SIGTERM, then SIGKILL after
  // `grace`; reaps those that are this process's children.
  void stopProcesses(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 private:
  TempDir dir_;
  Environment environment_;
};

// A private session bus in a home: its own dbus-daemon on a socket in the home's runtime
// folder, whose activated services (the accessibility bus, the calendar server) run in the
// home's environment. The home's environment gets DBUS_SESSION_BUS_ADDRESS, and loses the
// dead-end accessibility bus address, so that the session's own accessibility bus is used.
class PrivateBus {
 public:
  explicit PrivateBus(PrivateHome& home);
  // Why the bus could not start (with its log); absent when it runs.
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  // Whether it could not start because dbus-daemon is not installed.
  bool missing() const { return missing_; }
  const std::string& address() const { return address_; }
  // What the bus daemon and the services it started wrote.
  std::string log() const { return daemon_.log(); }

 private:
  Service daemon_;
  std::string address_;
  std::optional<std::string> unavailable_;
  bool missing_ = false;
};

// The browser of the end-to-end tests: $KAVRI_CHROMIUM as the test command gave it, else
// Debian's /usr/bin/chromium.
std::string chromiumProgram();
// Whether the local socket at `path` takes connections: its file appears when the server binds
// it, a moment before it listens, and a client that comes in between is refused.
bool acceptsConnections(const std::filesystem::path& path);

}  // namespace testing_support
