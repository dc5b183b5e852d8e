// Where the session bus is, decided before any D-Bus library is loaded.

#include "platform/dbus/bus_address.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

// A listening local socket at `path`, closed with the object.
class Listening {
 public:
  explicit Listening(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(fd_, 1) == 0;
  }
  ~Listening() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

class SessionBusAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      const char* value = std::getenv(name);
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  testing_support::TempDir dir;
};

TEST_F(SessionBusAddressTest, AGivenAddressCountsUnlessItsOnlySocketIsNotThere) {
  const std::string socket = (dir / "bus").string();
  Listening bus(socket);
  ASSERT_TRUE(bus.ok());
  testing_support::writeFile(dir / "file", "not a socket");
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"unix:path=" + socket, "unix:path=" + socket},
      {"unix:path=" + (dir / "none").string(), std::nullopt},
      {"unix:path=" + (dir / "file").string(), std::nullopt},
      // Not checked here: the library tries each entry of a list, and other transports.
      {"unix:path=/nonexistent;unix:path=" + socket, "unix:path=/nonexistent;unix:path=" + socket},
      {"unix:abstract=/tmp/dbus-x", "unix:abstract=/tmp/dbus-x"},
      {"tcp:host=127.0.0.1,port=1", "tcp:host=127.0.0.1,port=1"},
      {"autolaunch:", std::nullopt},
  };
  for (const auto& [address, expected] : cases) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    EXPECT_EQ(sessionBusAddress(), expected) << address;
  }
}

TEST_F(SessionBusAddressTest, WithoutAnAddressTheRuntimeFoldersBusCountsWhenItIsASocket) {
  EXPECT_EQ(sessionBusAddress(), std::nullopt);
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(sessionBusAddress(), std::nullopt);
  const std::string socket = (dir / "bus").string();
  Listening bus(socket);
  ASSERT_TRUE(bus.ok());
  EXPECT_EQ(sessionBusAddress(), "unix:path=" + socket);
}

}  // namespace
}  // namespace platform
