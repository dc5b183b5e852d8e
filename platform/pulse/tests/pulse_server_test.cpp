// Whether a sound server may be there, decided without libpulse: false must mean that
// libpulse would find nothing, so every place it looks is tried here.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/pulse/pulse_client.h"
#include "testing/desktop.h"
#include "testing/files.h"

namespace platform::pulse {
namespace {

namespace fs = std::filesystem;
using testing_support::PrivateHome;
using testing_support::writeFile;

// A socket file at `path`, as a server makes it (the server itself is not needed here).
void listenAt(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

class ServerMayBeThereTest : public testing::Test {
 protected:
  void SetUp() override {
    // The machine's own system-wide server would answer every case.
    if (fs::exists("/run/pulse/native") || fs::exists("/var/run/pulse/native"))
      GTEST_SKIP() << "this machine runs a system-wide sound server";
    home_.environment().unset("PULSE_SERVER");
  }
  bool ask() {
    home_.environment().applyToThisProcess();
    return serverMayBeThere();
  }
  PrivateHome home_;
};

TEST_F(ServerMayBeThereTest, NothingAnywhereIsNoServer) {
  EXPECT_FALSE(ask());
  // A configuration that only comments on servers names none.
  fs::create_directories(home_.configHome() / "pulse");
  writeFile(home_.configHome() / "pulse" / "client.conf",
            "; default-server = x\n# auto-connect-localhost = yes\n");
  EXPECT_FALSE(ask());
}

TEST_F(ServerMayBeThereTest, EveryPlaceLibpulseLooksCounts) {
  const struct {
    const char* what;
    std::function<void(PrivateHome&)> make;
  } cases[] = {
      {"PULSE_SERVER", [](PrivateHome& h) { h.environment().set("PULSE_SERVER", "tcp:192.0.2.1"); }},
      {"PULSE_SERVER's socket",
       [](PrivateHome& h) {
         listenAt(h.root() / "named");
         h.environment().set("PULSE_SERVER", "unix:" + (h.root() / "named").string());
       }},
      {"PULSE_SERVER's list",
       [](PrivateHome& h) { h.environment().set("PULSE_SERVER", "unix:/nonexistent tcp:192.0.2.1"); }},
      {"PULSE_CLIENTCONFIG",
       [](PrivateHome& h) { h.environment().set("PULSE_CLIENTCONFIG", "/nonexistent"); }},
      {"DISPLAY", [](PrivateHome& h) { h.environment().set("DISPLAY", ":9"); }},
      {"the runtime socket", [](PrivateHome& h) { listenAt(h.runtime() / "pulse" / "native"); }},
      {"PULSE_RUNTIME_PATH",
       [](PrivateHome& h) {
         listenAt(h.root() / "pr" / "native");
         h.environment().set("PULSE_RUNTIME_PATH", (h.root() / "pr").string());
       }},
      {"a user configuration",
       [](PrivateHome& h) {
         fs::create_directories(h.configHome() / "pulse");
         writeFile(h.configHome() / "pulse" / "client.conf", "  default-server = tcp:192.0.2.1\n");
       }},
      {"a configuration folder",
       [](PrivateHome& h) {
         fs::create_directories(h.configHome() / "pulse" / "client.conf.d");
         writeFile(h.configHome() / "pulse" / "client.conf.d" / "50-remote.conf",
                   "auto-connect-localhost=yes\n");
       }},
      {"the legacy runtime folder",
       [](PrivateHome& h) {
         h.environment().unset("XDG_RUNTIME_DIR");
         listenAt(h.configHome() / "pulse" / "0123abcd-runtime" / "native");
       }},
  };
  for (const auto& c : cases) {
    PrivateHome home;
    home.environment().unset("PULSE_SERVER");
    c.make(home);
    home.environment().applyToThisProcess();
    EXPECT_TRUE(serverMayBeThere()) << c.what;
  }
}

TEST_F(ServerMayBeThereTest, APulseServerOfOneSocketThatIsNotThereIsNone) {
  for (const std::string server : {"unix:/nonexistent/kavri-pulse", "/nonexistent/kavri-pulse"}) {
    home_.environment().set("PULSE_SERVER", server);
    EXPECT_FALSE(ask()) << server;
  }
}

TEST_F(ServerMayBeThereTest, WithoutAnyRuntimeFolderTheLegacyOnesAreLookedIn) {
  home_.environment().unset("XDG_RUNTIME_DIR");
  EXPECT_FALSE(ask());
  fs::create_directories(home_.configHome() / "pulse" / "0123abcd-runtime");  // no socket in it
  EXPECT_FALSE(ask());
}

}  // namespace
}  // namespace platform::pulse
