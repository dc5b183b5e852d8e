// What a test and its children see: never the session the tests were started from.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "testing/desktop.h"
#include "testing/files.h"
#include "testing/needs.h"
#include "testing/process.h"
#include "testing/service.h"
#include "testing/temp_dir.h"
#include "testing/wait_until.h"

namespace testing_support {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The child's environment, one "NAME=value" a line.
std::vector<std::string> childEnvironment(const RunOptions& options = {}) {
  const RunResult result = run({"/usr/bin/env"}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The desktop session a maintainer runs the tests in.
class InheritedSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, value] : session) {
      const char* old = std::getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name, value, 1);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }

  static constexpr std::pair<const char*, const char*> session[] = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
      {"HOME", "/home/maintainer"},
      {"DISPLAY", ":0"},
      {"WAYLAND_DISPLAY", "wayland-0"},
      {"XDG_RUNTIME_DIR", "/run/user/1000"},
      {"PULSE_SERVER", "unix:/run/user/1000/pulse/native"},
      {"XDG_DATA_DIRS", "/home/maintainer/.local/share/flatpak/exports/share:/usr/share"},
      {"GNOME_KEYRING_CONTROL", "/run/user/1000/keyring"},
  };
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST_F(InheritedSessionTest, AChildSeesNothingOfTheSession) {
  const std::vector<std::string> seen = childEnvironment();
  for (const auto& [name, value] : session)
    EXPECT_THAT(seen, Not(Contains(std::string(name) + "=" + value))) << name;
  EXPECT_THAT(seen, Not(Contains(HasSubstr("DISPLAY="))));
  EXPECT_THAT(seen, Contains("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kavri-test-bus"));
  EXPECT_THAT(seen, Contains(HasSubstr("PATH=")));
}

TEST_F(InheritedSessionTest, AnOverrideReplacesTheVariableOfItsName) {
  RunOptions options;
  options.env = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/private", "EXTRA=1"};
  const std::vector<std::string> seen = childEnvironment(options);
  EXPECT_EQ(
      std::count_if(seen.begin(), seen.end(),
                    [](const std::string& line) { return line.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0; }),
      1);
  EXPECT_THAT(seen, Contains("DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/private"));
  EXPECT_THAT(seen, Contains("EXTRA=1"));
}

TEST_F(InheritedSessionTest, APrivateHomeNamesOnlyItsOwnFolders) {
  PrivateHome home;
  RunOptions options;
  options.environment = home.environment();
  const std::vector<std::string> seen = childEnvironment(options);
  EXPECT_THAT(seen, Contains("HOME=" + home.home().string()));
  EXPECT_THAT(seen, Contains("XDG_RUNTIME_DIR=" + home.runtime().string()));
  EXPECT_THAT(seen, Contains("XDG_CONFIG_HOME=" + home.configHome().string()));
  for (const auto& [name, value] : session)
    EXPECT_THAT(seen, Not(Contains(std::string(name) + "=" + value))) << name;
  EXPECT_EQ(std::filesystem::status(home.runtime()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// A local socket that takes every connection and at once closes it, counting them: a session
// service of the user's, as far as a client can tell before it is turned away.
class CountingSocket {
 public:
  explicit CountingSocket(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
    listening_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && ::listen(fd_, 16) == 0;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0) continue;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ::close(client);
        ++connections_;
      }
    });
  }
  ~CountingSocket() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool listening() const { return listening_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// The test process itself, not only its children: a test that makes a library call without
// building an environment of its own reaches nothing of the session the tests were started in.
TEST(TestProcessTest, ALibraryCallOfATestReachesNoSessionItWasStartedIn) {
  TempDir user;
  std::filesystem::create_directories(user / "home");
  writeFile(user / "home" / "marker", "the user's own file\n");
  CountingSocket bus(user / "bus"), accessibility(user / "a11y");
  ASSERT_TRUE(bus.listening() && accessibility.listening());
  Environment session = Environment::isolated();
  session.set("HOME", (user / "home").string())
      .set("XDG_RUNTIME_DIR", user.path().string())
      .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (user / "bus").string())
      .set("AT_SPI_BUS_ADDRESS", "unix:path=" + (user / "a11y").string())
      .set("KAVRI_CHROMIUM", "/opt/chosen/chromium");
  RunOptions options;
  options.environment = session;
  options.timeout = std::chrono::seconds(60);

  const RunResult isolated = run({program("testing_session_probe")}, options);
  ASSERT_EQ(isolated.status, 0) << isolated.out << isolated.err;
  EXPECT_THAT(isolated.out, HasSubstr("session bus: none"));
  EXPECT_THAT(isolated.out, HasSubstr("accessibility trusted: no"));
  EXPECT_THAT(isolated.out, HasSubstr("home marker: none"));
  EXPECT_EQ(bus.connections(), 0) << "the session bus was reached";
  EXPECT_EQ(accessibility.connections(), 0) << "the accessibility bus was reached";
  // What the test command chose for the tests stays known to them.
  EXPECT_THAT(isolated.out, HasSubstr("chromium: /opt/chosen/chromium"));

  // The same test under GoogleTest's own main reaches all of it: what the check above would see.
  const RunResult plain = run({program("testing_session_probe_plain")}, options);
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  EXPECT_THAT(plain.out, HasSubstr("home marker: found"));
  EXPECT_GT(bus.connections() + accessibility.connections(), 0) << plain.out;
}

TEST(PrivateHomeTest, ProcessesLeftInTheHomeAreStoppedWithIt) {
  pid_t detached = 0;
  {
    PrivateHome home;
    // A daemon that leaves its starter's process group and outlives it.
    const std::filesystem::path pidFile = home.root() / "pid";
    Service starter = Service::start(
        {"/bin/sh", "-c", "setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! > \"$0\"", pidFile.string()},
        home.environment(), home.root() / "log");
    ASSERT_TRUE(starter.wait(std::chrono::seconds(10)));
    ASSERT_TRUE(waitUntil([&] { return !readFile(pidFile).empty(); }, std::chrono::seconds(5)));
    detached = std::stoi(readFile(pidFile));
    ASSERT_EQ(::kill(detached, 0), 0);
  }
  EXPECT_NE(::kill(detached, 0), 0) << "the detached process " << detached << " still runs";
}

TEST(PrivateHomeTest, AHomeWhoseTestDiedIsClearedByTheNextOne) {
  // What a test killed by a time-out leaves: its home, with a daemon still running in it. In a
  // temporary folder of this test's own, so that no test running beside it clears it first.
  TempDir tmp;
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  struct Restore {
    const char* old;
    std::string saved;
    ~Restore() { old ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR"); }
  } restore{oldTmp, savedTmp};
  std::string pattern = (std::filesystem::temp_directory_path() / "kavri-test-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const std::filesystem::path abandoned = pattern;
  std::filesystem::create_directories(abandoned / "home");
  writeFile(abandoned / "owner", "999999999 1\n");  // a process that does not exist
  Environment environment = Environment::isolated();
  environment.set("HOME", (abandoned / "home").string());
  const std::filesystem::path pidFile = tmp / "pid";
  Service starter = Service::start(
      {"/bin/sh", "-c", "setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! > \"$0\"", pidFile.string()},
      environment, tmp / "log");
  ASSERT_TRUE(starter.wait(std::chrono::seconds(10)));
  ASSERT_TRUE(waitUntil([&] { return !readFile(pidFile).empty(); }, std::chrono::seconds(5)));
  const pid_t left = std::stoi(readFile(pidFile));
  ASSERT_EQ(::kill(left, 0), 0);

  PrivateHome next;
  EXPECT_NE(::kill(left, 0), 0) << "the abandoned daemon " << left << " still runs";
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(next.root() / "owner")) << "a live home is marked as owned";
}

TEST(ServiceTest, StoppingEndsTheProcessAndItsGroup) {
  PrivateHome home;
  Service service =
      Service::start({"/bin/sh", "-c", "sleep 300 & wait"}, home.environment(), home.root() / "log");
  ASSERT_TRUE(service.started());
  const pid_t pid = service.pid();
  EXPECT_TRUE(service.running());
  service.stop(std::chrono::milliseconds(500));
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_NE(::kill(-pid, 0), 0) << "a member of the group still runs";
}

TEST(ServiceTest, AProgramThatIsNotThereDoesNotStart) {
  PrivateHome home;
  Service service = Service::start({"kavri-no-such-program"}, home.environment(), home.root() / "log");
  EXPECT_FALSE(service.started());
  EXPECT_THAT(service.log(), HasSubstr("cannot start kavri-no-such-program"));
}

TEST(PrivateBusTest, ClientsOfTheHomeReachThePrivateBus) {
  KAVRI_NEEDS_SERVICE(onPath("dbus-daemon") && onPath("dbus-send")
                          ? std::nullopt
                          : std::optional<std::string>("dbus-daemon or dbus-send is not installed"),
                      true);
  PrivateHome home;
  PrivateBus bus(home);
  ASSERT_FALSE(bus.unavailable()) << *bus.unavailable();
  EXPECT_EQ(home.environment().get("DBUS_SESSION_BUS_ADDRESS"), bus.address());
  EXPECT_FALSE(home.environment().get("AT_SPI_BUS_ADDRESS")) << "the session's own accessibility bus is used";
  EXPECT_THAT(bus.address(), HasSubstr(home.runtime().string()));
  RunOptions options;
  options.environment = home.environment();
  const RunResult reply =
      run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
           "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"},
          options);
  EXPECT_EQ(reply.status, 0) << reply.err;
  EXPECT_THAT(reply.out, HasSubstr("string \""));
}

}  // namespace
}  // namespace testing_support
