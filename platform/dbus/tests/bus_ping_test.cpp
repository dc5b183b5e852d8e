// The bus questions of the calendar service: addresses, message headers and the ping, the
// latter against a bus of this test's own.

#include "platform/dbus/bus_ping.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "testing/desktop.h"
#include "testing/needs.h"
#include "testing/silent_bus.h"

namespace platform {
namespace {

TEST(BusSocket, TakesTheFirstLocalSocketOfTheAddress) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"unix:path=/run/user/1000/bus", "/run/user/1000/bus"},
      {"unix:path=/tmp/a%20b,guid=0123", "/tmp/a b"},
      {"tcp:host=localhost,port=1;unix:abstract=/tmp/dbus-x,guid=1", std::string(1, '\0') + "/tmp/dbus-x"},
      {"unix:guid=1,path=/p", "/p"},
      {"tcp:host=localhost,port=1", std::nullopt},
      {"unix:path=/bad%2", std::nullopt},
      {"unix:path=", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [address, socket] : cases) EXPECT_EQ(busSocket(address), socket) << address;
}

// A method return to serial 2 with a REPLY_SERIAL and a SENDER field, and a body of 4 bytes.
std::vector<std::uint8_t> methodReturn(char endian) {
  const bool little = endian == 'l';
  std::vector<std::uint8_t> m = {static_cast<std::uint8_t>(endian), 2, 1, 1};
  const auto u32 = [&](std::uint32_t v) {
    while (m.size() % 4) m.push_back(0);
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<std::uint8_t>(v >> (8 * (little ? i : 3 - i))));
  };
  u32(4);  // body
  u32(7);  // serial
  u32(0);  // fields, filled in
  m.insert(m.end(), {5, 1, 'u', 0});
  u32(2);
  while (m.size() % 8) m.push_back(0);
  m.insert(m.end(), {7, 1, 's', 0});
  u32(4);
  m.insert(m.end(), {':', '1', '.', '1', 0});
  const auto fields = static_cast<std::uint32_t>(m.size() - 16);
  for (int i = 0; i < 4; ++i)
    m[12 + static_cast<size_t>(i)] = static_cast<std::uint8_t>(fields >> (8 * (little ? i : 3 - i)));
  while (m.size() % 8) m.push_back(0);
  m.insert(m.end(), {1, 2, 3, 4});
  return m;
}

TEST(ParseBusMessage, ReadsReplySerialsInBothByteOrders) {
  for (char endian : {'l', 'B'}) {
    const auto m = methodReturn(endian);
    BusMessage message;
    ASSERT_EQ(parseBusMessage(m.data(), m.size(), message), BusParse::done) << endian;
    EXPECT_EQ(message.type, 2);
    EXPECT_EQ(message.replySerial, 2u);
    EXPECT_EQ(message.length, m.size());
    // Every shorter prefix waits for more.
    for (size_t n = 0; n < m.size(); ++n)
      EXPECT_EQ(parseBusMessage(m.data(), n, message), BusParse::incomplete) << n;
  }
}

TEST(ParseBusMessage, RefusesWhatNoBusSends) {
  auto m = methodReturn('l');
  BusMessage message;
  auto broken = m;
  broken[0] = 'x';  // no byte order
  EXPECT_EQ(parseBusMessage(broken.data(), broken.size(), message), BusParse::malformed);
  broken = m;
  broken[3] = 2;  // another protocol version
  EXPECT_EQ(parseBusMessage(broken.data(), broken.size(), message), BusParse::malformed);
  broken = m;
  broken[18] = 'x';  // a field of a type no header has
  EXPECT_EQ(parseBusMessage(broken.data(), broken.size(), message), BusParse::malformed);
  broken = m;
  broken[12] = 0xff, broken[13] = 0xff, broken[14] = 0xff, broken[15] = 0x7f;  // fields beyond any limit
  EXPECT_EQ(parseBusMessage(broken.data(), broken.size(), message), BusParse::malformed);
  broken = m;
  broken[28] = 0xf0;  // a string running past the fields
  EXPECT_EQ(parseBusMessage(broken.data(), broken.size(), message), BusParse::malformed);
}

TEST(PingOnBus, AnswersFromARealBus) {
  testing_support::PrivateHome home;
  testing_support::PrivateBus bus(home);
  KAVRI_NEEDS(bus);
  const std::string socket = *busSocket(bus.address());
  // The bus itself answers pings; a name nobody has is an error; no socket is no answer.
  EXPECT_EQ(pingOnBus(socket, "org.freedesktop.DBus", "/org/freedesktop/DBus", 5000), BusPing::answered);
  EXPECT_EQ(pingOnBus(socket, "org.example.Nobody", "/", 5000), BusPing::refused);
  EXPECT_EQ(pingOnBus((home.runtime() / "none").string(), "org.freedesktop.DBus", "/", 5000),
            BusPing::unreachable);
}

TEST(PingOnBus, ABusThatNeverAnswersCostsTheTimeoutOnce) {
  // Silent from the first byte, silent after authenticating (Hello unanswered), and one whose
  // backlog is full, so that connecting itself would wait.
  testing_support::PrivateHome home;
  using Silence = testing_support::SilentBus::Silence;
  for (const Silence silence : {Silence::fromTheStart, Silence::afterAuthentication}) {
    const std::filesystem::path path = home.runtime() / "silent";
    testing_support::SilentBus bus(path, silence);
    ASSERT_TRUE(bus.listening());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pingOnBus(path.string(), "org.freedesktop.DBus", "/", 300), BusPing::silent);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(3));
  }
}

TEST(PingOnBus, ABacklogThatIsFullCostsTheTimeout) {
  testing_support::PrivateHome home;
  const std::string path = (home.runtime() / "full").string();
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  std::memcpy(where.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(::listen(server, 0), 0);
  // Connections nobody accepts fill the backlog; then a connecting client waits.
  std::vector<int> waiting;
  for (int i = 0; i < 4; ++i) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where);
    waiting.push_back(client);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pingOnBus(path, "org.freedesktop.DBus", "/", 300), BusPing::silent);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  for (int client : waiting) ::close(client);
  ::close(server);
}

}  // namespace
}  // namespace platform
