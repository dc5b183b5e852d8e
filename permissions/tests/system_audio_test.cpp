// kavri-permissions' "systemAudio" against real sound servers started privately: granted when
// the server accepts the program, denied when it refuses it for lack of access, unknown when
// no server answers.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/desktop.h"
#include "testing/needs.h"
#include "testing/process.h"
#include "testing/sound_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Environment;
using testing_support::PrivateHome;
using testing_support::program;
using testing_support::RunResult;
using testing_support::SoundServer;
using testing_support::SoundServerKind;

const std::string granted = "{\"accessibility\":false,\"systemAudio\":\"granted\"}\n";
const std::string denied = "{\"accessibility\":false,\"systemAudio\":\"denied\"}\n";
const std::string unknown = "{\"accessibility\":false,\"systemAudio\":\"unknown\"}\n";

RunResult permissions(const Environment& environment) {
  testing_support::RunOptions options;
  options.environment = environment;
  options.timeout = 10s;
  return testing_support::run({program("kavri-permissions")}, options);
}

// A TCP port of the loopback address that nothing listens on at this moment.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(SystemAudioTest, NoServerIsUnknown) {
  PrivateHome home;
  home.environment().unset("PULSE_SERVER");
  const RunResult result = permissions(home.environment());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, unknown);
  EXPECT_EQ(result.err, "");
}

TEST(SystemAudioTest, AServerNamedButNotThereIsUnknown) {
  PrivateHome home;
  for (const std::string& server :
       std::vector<std::string>{"unix:/nonexistent/pulse/native",
                                "tcp:127.0.0.1:" + std::to_string(freePort()), "not a server address"}) {
    home.environment().set("PULSE_SERVER", server);
    const RunResult result = permissions(home.environment());
    EXPECT_EQ(result.status, 0) << server;
    EXPECT_EQ(result.out, unknown) << server;
    EXPECT_EQ(result.err, "") << server;
  }
}

class SystemAudioServerTest : public testing::TestWithParam<SoundServerKind> {};

TEST_P(SystemAudioServerTest, AServerThatAcceptsTheProgramGrants) {
  PrivateHome home;
  SoundServer server(home, GetParam());
  KAVRI_NEEDS(server);
  const RunResult result = permissions(home.environment());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, granted);
  EXPECT_EQ(result.err, "");
}

TEST_P(SystemAudioServerTest, AStalledServerIsUnknownWithoutBlocking) {
  PrivateHome home;
  SoundServer server(home, GetParam());
  KAVRI_NEEDS(server);
  const std::optional<pid_t> daemon =
      server.pidOf(GetParam() == SoundServerKind::pulseAudio ? "pulseaudio" : "pipewire-pulse");
  ASSERT_TRUE(daemon);
  ::kill(*daemon, SIGSTOP);
  const RunResult result = permissions(home.environment());
  ::kill(*daemon, SIGCONT);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, unknown);
  EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Servers, SystemAudioServerTest,
                         testing::Values(SoundServerKind::pulseAudio, SoundServerKind::pipeWire),
                         [](const testing::TestParamInfo<SoundServerKind>& server) {
                           return testing_support::soundServerName(server.param);
                         });

// The server refuses clients that hold neither its cookie nor its user's credentials: here a
// client over TCP whose home has another cookie. The same client with the server's cookie is
// let in, so the refusal is the server's answer about access, not a failed connection.
TEST(SystemAudioTest, AServerThatRefusesAccessDenies) {
  const int port = freePort();
  ASSERT_GT(port, 0);
  PrivateHome home;
  SoundServer server(
      home, SoundServerKind::pulseAudio,
      {"module-native-protocol-tcp port=" + std::to_string(port) + " listen=127.0.0.1 auth-anonymous=0"});
  KAVRI_NEEDS(server);
  const std::string address = "tcp:127.0.0.1:" + std::to_string(port);

  PrivateHome stranger;
  stranger.environment().set("PULSE_SERVER", address);
  RunResult result = permissions(stranger.environment());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, denied);
  EXPECT_EQ(result.err, "");

  Environment withCookie = home.environment();
  withCookie.set("PULSE_SERVER", address);
  result = permissions(withCookie);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, granted);
}

}  // namespace
