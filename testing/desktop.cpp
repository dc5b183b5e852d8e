#include "testing/desktop.h"
#include "testing/service.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/process.h"
#include "testing/wait_until.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// The processes (other than this one) whose environment holds `entry` exactly.
std::vector<pid_t> processesWithEnvironmentEntry(const std::string& entry) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  const pid_t self = ::getpid();
  while (const dirent* item = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(item->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    std::ifstream environ("/proc/" + std::string(item->d_name) + "/environ", std::ios::binary);
    std::string variable;
    while (std::getline(environ, variable, '\0')) {
      if (variable == entry) {
        found.push_back(static_cast<pid_t>(pid));
        break;
      }
    }
  }
  ::closedir(proc);
  return found;
}

bool alive(pid_t pid) {
  // A zombie child has ended; only its reaping is left.
  int status = 0;
  const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
  if (reaped == pid) return false;
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

void stopProcessesWithHome(const fs::path& home, std::chrono::milliseconds grace) {
  // The home is a fresh temporary folder, so a process with it as HOME was started from it.
  const std::string entry = "HOME=" + home.string();
  std::vector<pid_t> pids = processesWithEnvironmentEntry(entry);
  for (pid_t pid : pids) ::kill(pid, SIGTERM);
  waitUntil(
      [&] {
        for (pid_t pid : pids)
          if (alive(pid)) return false;
        return true;
      },
      grace);
  for (pid_t pid : processesWithEnvironmentEntry(entry)) {
    ::kill(pid, SIGKILL);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    // Only children can be reaped; for the others this fails at once.
    for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The start time of a process (field 22 of its stat line), which tells a live owner from a
// later process that reused its id; absent when there is no such process.
std::optional<std::string> startTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  return field;
}

constexpr const char* ownerFile = "owner";
constexpr const char* homePrefix = "kavri-test-";

// The processes left in the homes of test processes that died without tearing them down (killed
// by a time-out, say) are stopped, and the homes removed, when the next home is made.
void sweepAbandonedHomes() {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::temp_directory_path(), error)) {
    if (entry.path().filename().string().rfind(homePrefix, 0) != 0) continue;
    std::ifstream owner(entry.path() / ownerFile);
    pid_t pid = 0;
    std::string started;
    if (!(owner >> pid >> started)) continue;  // not a home, or one being made
    if (startTime(pid) == started) continue;
    stopProcessesWithHome(entry.path() / "home", std::chrono::milliseconds(500));
    fs::remove_all(entry.path(), error);
  }
}

}  // namespace

std::string chromiumProgram() {
  const std::optional<std::string> chosen = runSetting("KAVRI_CHROMIUM");
  return chosen && !chosen->empty() ? *chosen : "/usr/bin/chromium";
}

PrivateHome::PrivateHome() : environment_(Environment::isolated()) {
  becomeSubreaper();
  sweepAbandonedHomes();
  std::ofstream(dir_ / ownerFile) << ::getpid() << ' ' << startTime(::getpid()).value_or("0") << '\n';
  for (const char* sub : {"home", "runtime", "data", "config", "cache", "state"})
    fs::create_directories(dir_ / sub);
  fs::permissions(runtime(), fs::perms::owner_all);
  environment_.set("HOME", home().string())
      .set("XDG_RUNTIME_DIR", runtime().string())
      .set("XDG_DATA_HOME", dataHome().string())
      .set("XDG_CONFIG_HOME", configHome().string())
      .set("XDG_CACHE_HOME", (dir_ / "cache").string())
      .set("XDG_STATE_HOME", (dir_ / "state").string())
      .set("LANG", "C.UTF-8");
}

PrivateHome::~PrivateHome() {
  stopProcesses();
}

void PrivateHome::stopProcesses(std::chrono::milliseconds grace) {
  stopProcessesWithHome(home(), grace);
}

PrivateBus::PrivateBus(PrivateHome& home) {
  // The accessibility bus is the one this session's org.a11y.Bus names, for the services the
  // bus starts (the registry) as for the clients.
  home.environment().unset("AT_SPI_BUS_ADDRESS");
  const fs::path socket = home.runtime() / "bus";
  const fs::path log = home.root() / "dbus-daemon.log";
  if (!findOnPath("dbus-daemon", home.environment().get("PATH").value_or(""))) {
    unavailable_ = "dbus-daemon is not installed (Debian package dbus-daemon)";
    missing_ = true;
    return;
  }
  daemon_ = Service::start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog",
                            "--address=unix:path=" + socket.string()},
                           home.environment(), log);
  if (!daemon_.started()) {
    unavailable_ = "dbus-daemon cannot be started: " + daemon_.log();
    return;
  }
  const bool up =
      waitUntil([&] { return acceptsConnections(socket) || !daemon_.running(); }, std::chrono::seconds(10));
  if (!up || !daemon_.running()) {
    unavailable_ = std::string("dbus-daemon did not come up ") +
                   (daemon_.running() ? "within 10 s" : "(it ended)") + ": " + daemon_.log();
    daemon_.stop();
    return;
  }
  address_ = "unix:path=" + socket.string();
  home.environment().set("DBUS_SESSION_BUS_ADDRESS", address_);
}

bool acceptsConnections(const fs::path& path) {
  sockaddr_un where{};
  if (path.native().size() >= sizeof where.sun_path) return false;
  where.sun_family = AF_UNIX;
  std::memcpy(where.sun_path, path.c_str(), path.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
  ::close(fd);
  return connected;
}

}  // namespace testing_support
