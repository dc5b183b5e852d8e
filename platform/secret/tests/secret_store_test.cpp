// The libsecret store where no Secret Service answers; the store against a live service is
// tested end to end with kavri-keychain.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/secret_store.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// A socket that takes connections into its backlog and never says a word.
class SilentSocket {
 public:
  explicit SilentSocket(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    text.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0)
      ADD_FAILURE() << "cannot listen on " << text;
  }
  ~SilentSocket() { ::close(fd_); }
  // Whether anyone has connected.
  bool contacted() {
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return false;
    ::close(client);
    return true;
  }

 private:
  int fd_ = -1;
};

TEST(SecretStoreTest, ASilentServiceEndsInAFailureWithinTheTimeout) {
  testing_support::TempDir dir;
  SilentSocket silent(dir / "bus");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "bus").string()).c_str(), 1);
  std::unique_ptr<SecretStore> store = systemSecretStore(std::chrono::milliseconds(300));

  const Clock::time_point start = Clock::now();
  const SecretRead read = store->find("Kavri", "app");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(read.status.code, secretNotAvailable);
  EXPECT_EQ(read.status.detail, "the Secret Service did not answer in time");
  EXPECT_FALSE(read.data);
  EXPECT_TRUE(silent.contacted());
}

TEST(SecretStoreTest, NoBusIsAFailureWithTheLibrarysText) {
  testing_support::TempDir dir;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "none").string()).c_str(), 1);
  std::unique_ptr<SecretStore> store = systemSecretStore();
  const SecretRead read = store->find("Kavri", "app");
  EXPECT_EQ(read.status.code, secretNotAvailable);
  ASSERT_TRUE(read.status.detail);
  EXPECT_NE(read.status.detail->find("No such file or directory"), std::string::npos) << *read.status.detail;
  const SecretStatus removed = store->remove("Kavri", "app");
  EXPECT_EQ(removed.code, secretNotAvailable);
  EXPECT_TRUE(removed.detail);
}

TEST(SecretStoreTest, NamesNoServiceCanHoldAreNotFoundWithoutAsking) {
  testing_support::TempDir dir;
  SilentSocket silent(dir / "bus");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "bus").string()).c_str(), 1);
  std::unique_ptr<SecretStore> store = systemSecretStore(std::chrono::milliseconds(300));
  for (const std::string& service : {std::string("Kavri \xff"), std::string("Kavri \xc0\xaf"),
                                     std::string("Kavri \xed\xa0\x80"), std::string("Kavri \0x", 8)}) {
    EXPECT_EQ(store->find(service, "app").status.code, secretNotFound);
    EXPECT_EQ(store->remove(service, "app").code, secretNotFound);
  }
  EXPECT_FALSE(silent.contacted());
}

}  // namespace
}  // namespace platform
