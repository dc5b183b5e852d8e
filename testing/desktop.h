#pragma once
// Private desktop services for end-to-end tests: a temporary home with its own XDG folders,
// background service processes that are stopped by their process ids, and a private session
// bus. Everything a test starts here inherits only the environment built for it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/environment.h"
#include "testing/process.h"

namespace testing_support {

// Polls `ready` every `step` until it answers true or `timeout` has passed; true when it did.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(20));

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

// Where one standard stream of a started process goes: a descriptor of this process, else a
// file (appended to, or emptied first), else, for standard error, where standard output goes.
struct Redirect {
  static Redirect descriptor(int fd) { return {fd, {}, false, false}; }
  static Redirect toFile(std::filesystem::path file, bool truncate = false) {
    return {-1, std::move(file), truncate, false};
  }
  static Redirect toOutput() { return {-1, {}, false, true}; }

  int fd = -1;
  std::filesystem::path file;
  bool truncate = false;
  bool asOutput = false;
};

// Starts `argv` (a program looked up on the environment's PATH) with exactly that environment,
// in a process group of its own and with no signal blocked, its standard streams as given. Its
// pid, or -1 with the reason in `error` (an errno value).
pid_t spawnInGroup(const std::vector<std::string>& argv, const Environment& environment, const Redirect& in,
                   const Redirect& out, const Redirect& err, int& error);

// A program started in the background for a test, in a process group of its own, with its
// standard output and error in a log file. Stopping it (or destroying it) ends the group by
// its id and reaps the process.
class Service {
 public:
  Service() = default;
  // Starts `argv` (a program looked up on the environment's PATH); `input` is written to its
  // standard input, which is then closed (a daemon's password, say).
  static Service start(const std::vector<std::string>& argv, const Environment& environment,
                       const std::filesystem::path& log, const std::string& input = {});
  Service(Service&& other) noexcept;
  Service& operator=(Service&& other) noexcept;
  ~Service();

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // True while the process has not ended.
  bool running();
  // Its exit status once ended (128 + signal when killed), absent while it runs.
  std::optional<int> status();
  // Waits up to `timeout` for the process to end by itself; its status, or absent.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
  std::string log() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path log_;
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

// The program as found in the folders of a PATH value (a name with a slash is taken as it is).
std::optional<std::filesystem::path> findOnPath(const std::string& program, const std::string& folders);
// Whether a program can be found on this process's PATH.
bool onPath(const std::string& program);
// The browser of the end-to-end tests: $KAVRI_CHROMIUM as the test command gave it, else
// Debian's /usr/bin/chromium.
std::string chromiumProgram();
// Whether the local socket at `path` takes connections: its file appears when the server binds
// it, a moment before it listens, and a client that comes in between is refused.
bool acceptsConnections(const std::filesystem::path& path);

}  // namespace testing_support
