#include "testing/desktop.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// Daemons that go into the background are reparented to this process instead of init, so
// that they can be reaped once stopped instead of lingering as zombies of nobody.
void becomeSubreaper() {
  static const bool done = [] {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    return true;
  }();
  (void)done;
}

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

int decodedStatus(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

std::optional<fs::path> findOnPath(const std::string& program, const std::string& folders) {
  if (program.find('/') != std::string::npos) return fs::path(program);
  size_t start = 0;
  while (start <= folders.size()) {
    const size_t colon = std::min(folders.find(':', start), folders.size());
    const fs::path candidate = fs::path(folders.substr(start, colon - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return std::nullopt;
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  return findOnPath(program, path ? path : "/usr/bin:/bin").has_value();
}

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

pid_t spawnInGroup(const std::vector<std::string>& argv, const Environment& environment, const Redirect& in,
                   const Redirect& out, const Redirect& err, int& error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int target = 0;
  for (const Redirect* stream : {&in, &out, &err}) {
    if (stream->fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stream->fd, target);
    } else if (!stream->file.empty()) {
      const int flags = target == 0 ? O_RDONLY : O_WRONLY | O_CREAT | (stream->truncate ? O_TRUNC : O_APPEND);
      posix_spawn_file_actions_addopen(&actions, target, stream->file.c_str(), flags, 0600);
    } else if (stream->asOutput) {
      posix_spawn_file_actions_adddup2(&actions, 1, target);
    }
    ++target;
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> entries = environment.entries();
  std::vector<char*> envp;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Looked up on the test environment's PATH, not the inherited one.
  const std::string program =
      findOnPath(argv.at(0), environment.get("PATH").value_or("/usr/bin:/bin")).value_or(argv[0]).string();
  pid_t pid = -1;
  error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error == 0 ? pid : -1;
}

Service Service::start(const std::vector<std::string>& argv, const Environment& environment,
                       const fs::path& log, const std::string& input) {
  becomeSubreaper();
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  Service service;
  service.log_ = log;
  int rc = 0;
  service.pid_ = spawnInGroup(argv, environment, Redirect::descriptor(in[0]), Redirect::toFile(log),
                              Redirect::toOutput(), rc);
  ::close(in[0]);
  if (rc != 0) {
    ::close(in[1]);
    service.pid_ = -1;
    std::ofstream(log, std::ios::app) << "cannot start " << argv[0] << ": " << std::strerror(rc) << "\n";
    return service;
  }
  ::signal(SIGPIPE, SIG_IGN);  // a service that does not read its input must not end the test
  for (size_t written = 0; written < input.size();) {
    const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(in[1]);
  return service;
}

Service::Service(Service&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_), log_(std::move(other.log_)) {}

Service& Service::operator=(Service&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    log_ = std::move(other.log_);
  }
  return *this;
}

Service::~Service() {
  stop();
}

std::optional<int> Service::status() {
  if (pid_ <= 0 || status_) return status_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = decodedStatus(status);
  return status_;
}

bool Service::running() {
  return pid_ > 0 && !status();
}

std::optional<int> Service::wait(std::chrono::milliseconds timeout) {
  waitUntil([&] { return !running(); }, timeout, std::chrono::milliseconds(10));
  return status();
}

void Service::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  if (running()) {
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    if (!wait(grace)) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = decodedStatus(status);
    }
  }
  // What the group left behind (its own children) goes with it, and is reaped: as the
  // subreaper this process inherits them.
  ::kill(-pid_, SIGKILL);
  const pid_t group = pid_;
  waitUntil(
      [group] {
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(-group, &status, WNOHANG)) > 0) {
        }
        return reaped < 0 || ::kill(-group, 0) != 0;  // no child of the group is left
      },
      std::chrono::seconds(2), std::chrono::milliseconds(5));
  pid_ = -1;
}

std::string Service::log() const {
  return readFile(log_);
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
