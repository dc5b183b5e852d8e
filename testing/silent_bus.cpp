#include "testing/silent_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace testing_support {
namespace {

bool sendText(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// One client's side of the authentication: lines until BEGIN, then its messages unread.
struct Client {
  std::string pending;
  bool begun = false;
};

// Answers the authentication lines in `client.pending` as a bus that accepts anyone; false
// when the client is to be dropped.
bool authenticate(int fd, Client& client, bool anonymousOnly) {
  for (;;) {
    if (client.begun) {
      client.pending.clear();  // messages: read, and never answered
      return true;
    }
    // The client's first byte is a NUL of its credentials.
    if (!client.pending.empty() && client.pending[0] == '\0') client.pending.erase(0, 1);
    const size_t end = client.pending.find("\r\n");
    if (end == std::string::npos) return client.pending.size() < 16384;
    const std::string line = client.pending.substr(0, end);
    client.pending.erase(0, end + 2);
    bool sent = true;
    if (line == "BEGIN") {
      client.begun = true;
    } else if (anonymousOnly ? line.rfind("AUTH ANONYMOUS", 0) == 0
                             : line.rfind("AUTH EXTERNAL ", 0) == 0 || line.rfind("DATA", 0) == 0) {
      sent = sendText(fd, "OK 0123456789abcdef0123456789abcdef\r\n");
    } else if (line == "AUTH EXTERNAL" && !anonymousOnly) {
      sent = sendText(fd, "DATA\r\n");
    } else if (line == "NEGOTIATE_UNIX_FD") {
      sent = sendText(fd, "AGREE_UNIX_FD\r\n");
    } else {
      sent = sendText(fd, anonymousOnly ? "REJECTED ANONYMOUS\r\n" : "REJECTED EXTERNAL\r\n");
    }
    if (!sent) return false;
  }
}

}  // namespace

SilentBus::SilentBus(const std::filesystem::path& socket, Silence silence)
    : socket_(socket), silence_(silence) {
  sockaddr_un where{};
  const std::string path = socket.string();
  if (path.size() >= sizeof where.sun_path || ::pipe2(wake_, O_CLOEXEC) != 0) return;
  where.sun_family = AF_UNIX;
  std::memcpy(where.sun_path, path.c_str(), path.size());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
      ::listen(listener_, 64) != 0) {
    ::close(listener_);
    listener_ = -1;
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

SilentBus::~SilentBus() {
  if (thread_.joinable()) {
    const char stop = 0;
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], &stop, 1);
    thread_.join();
  }
  if (listener_ >= 0) ::close(listener_);
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
  std::error_code ignored;
  std::filesystem::remove(socket_, ignored);
}

void SilentBus::serve() {
  std::map<int, Client> clients;
  for (;;) {
    std::vector<pollfd> waits = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const auto& [fd, client] : clients) waits.push_back({fd, POLLIN, 0});
    if (::poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[0].revents) break;
    if (waits[1].revents & POLLIN) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) clients.emplace(fd, Client{});
    }
    for (size_t i = 2; i < waits.size(); ++i) {
      if (!waits[i].revents) continue;
      const int fd = waits[i].fd;
      char chunk[4096];
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      Client& client = clients[fd];
      bool keep = got > 0;
      if (keep && silence_ != Silence::fromTheStart) {
        client.pending.append(chunk, static_cast<size_t>(got));
        keep = authenticate(fd, client, silence_ == Silence::afterAnonymousAuthentication);
      }
      if (!keep) {
        ::close(fd);
        clients.erase(fd);
      }
    }
  }
  for (const auto& [fd, client] : clients) ::close(fd);
}

std::string SilentBus::describe(Silence silence) {
  switch (silence) {
    case Silence::fromTheStart:
      return "silent from the start";
    case Silence::afterAuthentication:
      return "silent after authenticating";
    case Silence::afterAnonymousAuthentication:
      return "silent after anonymous authentication";
  }
  return "";
}

}  // namespace testing_support
