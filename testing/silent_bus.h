#pragma once
// A session bus that takes connections and then never answers, for tests of the programs'
// bounds: either silent from the first byte, or one that authenticates its clients (as a real
// bus does) and then reads every message without a word back, Hello included.

#include <filesystem>
#include <string>
#include <thread>

namespace testing_support {

class SilentBus {
 public:
  enum class Silence {
    fromTheStart,
    afterAuthentication,
    // As afterAuthentication, but only for the ANONYMOUS mechanism, so that a client that
    // speaks EXTERNAL alone is turned away at once and one that knows more gets in.
    afterAnonymousAuthentication,
  };

  // The silence in words, for a test's trace.
  static std::string describe(Silence silence);

  // Listens on a local socket at `socket` until destroyed.
  SilentBus(const std::filesystem::path& socket, Silence silence);
  ~SilentBus();
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;

  // The bus address of the socket, for DBUS_SESSION_BUS_ADDRESS.
  std::string address() const { return "unix:path=" + socket_.string(); }
  // Whether it listens.
  bool listening() const { return listener_ >= 0; }

 private:
  void serve();

  std::filesystem::path socket_;
  Silence silence_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace testing_support
