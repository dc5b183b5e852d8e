#include "platform/dbus/bus_ping.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// Messages bigger than this are not what a ping brings back.
constexpr std::size_t messageLimit = 1 << 20;

class Writer {
 public:
  void align(std::size_t to) {
    while (bytes.size() % to) bytes.push_back(0);
  }
  void byte(std::uint8_t value) { bytes.push_back(value); }
  void u32(std::uint32_t value) {
    align(4);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void text(const std::string& value) {
    u32(static_cast<std::uint32_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.push_back(0);
  }
  void field(std::uint8_t code, char type, const std::string& value) {
    align(8);
    byte(code);
    byte(1);
    byte(static_cast<std::uint8_t>(type));
    byte(0);
    text(value);
  }
  std::vector<std::uint8_t> bytes;
};

// A method call without arguments, little-endian.
std::vector<std::uint8_t> methodCall(std::uint32_t serial, const std::string& destination,
                                     const std::string& path, const std::string& interface,
                                     const std::string& member) {
  Writer w;
  w.byte('l');
  w.byte(1);
  w.byte(0);
  w.byte(1);
  w.u32(0);  // no body
  w.u32(serial);
  w.u32(0);  // the fields' length, filled in below
  const std::size_t start = w.bytes.size();
  w.field(1, 'o', path);
  w.field(2, 's', interface);
  w.field(3, 's', member);
  w.field(6, 's', destination);
  const auto length = static_cast<std::uint32_t>(w.bytes.size() - start);
  for (int i = 0; i < 4; ++i) w.bytes[12 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  w.align(8);
  return w.bytes;
}

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size, bool little)
      : data_(data), size_(size), little_(little) {}
  bool align(std::size_t to) {
    while (at_ % to) {
      if (at_ >= size_) return false;
      ++at_;
    }
    return true;
  }
  bool byte(std::uint8_t& value) {
    if (at_ >= size_) return false;
    value = data_[at_++];
    return true;
  }
  bool u32(std::uint32_t& value) {
    if (!align(4) || size_ - at_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t b = data_[at_ + static_cast<std::size_t>(i)];
      value |= little_ ? b << (8 * i) : b << (8 * (3 - i));
    }
    at_ += 4;
    return true;
  }
  bool skip(std::size_t count) {
    if (size_ - at_ < count) return false;
    at_ += count;
    return true;
  }
  std::size_t at() const { return at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  bool little_;
  std::size_t at_ = 0;
};

// Reads one header field's value of a one-letter signature; only header field types occur.
bool skipValue(Reader& r, char type, std::optional<std::uint32_t>* number) {
  std::uint32_t length = 0;
  std::uint8_t small = 0;
  switch (type) {
    case 'u':
      if (!r.u32(length)) return false;
      if (number) *number = length;
      return true;
    case 's':
    case 'o':
      return r.u32(length) && r.skip(static_cast<std::size_t>(length) + 1);
    case 'g':
      return r.byte(small) && r.skip(static_cast<std::size_t>(small) + 1);
    default:
      return false;
  }
}

bool sendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

BusParse parseBusMessage(const std::uint8_t* data, std::size_t size, BusMessage& message) {
  if (size < 16) return BusParse::incomplete;
  if (data[0] != 'l' && data[0] != 'B') return BusParse::malformed;
  if (data[3] != 1) return BusParse::malformed;
  Reader header(data, size, data[0] == 'l');
  std::uint32_t body = 0, serial = 0, fields = 0;
  header.skip(4);
  header.u32(body);
  header.u32(serial);
  header.u32(fields);
  if (fields > messageLimit || body > messageLimit) return BusParse::malformed;
  std::size_t length = 16 + static_cast<std::size_t>(fields);
  length = (length + 7) / 8 * 8 + body;
  if (length > messageLimit) return BusParse::malformed;
  if (size < length) return BusParse::incomplete;
  message = BusMessage{};
  message.type = data[1];
  message.length = length;
  // The fields, within their own length.
  Reader r(data, 16 + static_cast<std::size_t>(fields), data[0] == 'l');
  r.skip(16);
  while (r.at() < 16 + static_cast<std::size_t>(fields)) {
    std::uint8_t code = 0, signatureLength = 0, type = 0, nul = 0;
    if (!r.align(8) || !r.byte(code) || !r.byte(signatureLength) || signatureLength != 1 || !r.byte(type) ||
        !r.byte(nul) || nul != 0)
      return BusParse::malformed;
    std::optional<std::uint32_t> number;
    if (!skipValue(r, static_cast<char>(type), &number)) return BusParse::malformed;
    if (code == 5) {
      if (type != 'u') return BusParse::malformed;
      message.replySerial = number;
    }
  }
  return BusParse::done;
}

BusPing pingOnBus(const std::string& socket, const std::string& name, const std::string& path,
                  int timeoutMs) {
  // The bound holds from here: connecting, authenticating and Hello are all within it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  sockaddr_un where{};
  if (socket.empty() || socket.size() >= sizeof where.sun_path) return BusPing::unreachable;
  where.sun_family = AF_UNIX;
  std::memcpy(where.sun_path, socket.data(), socket.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return BusPing::unreachable;
  // A bus whose backlog is full keeps a connecting client waiting, and one that reads nothing
  // keeps a sending one waiting: both wait no longer than the whole bound.
  timeval limit{};
  limit.tv_sec = timeoutMs / 1000;
  limit.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  BusPing answer = BusPing::unreachable;
  bool silent = false;  // the bus was reached and kept quiet until the deadline
  // Waits for more input until the deadline; false when none comes.
  const auto readMore = [&](std::vector<std::uint8_t>& buffer) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        silent = true;
        return false;
      }
      pollfd wait{fd, POLLIN, 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) silent = true;
      if (ready <= 0) return false;
      std::uint8_t chunk[4096];
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      buffer.insert(buffer.end(), chunk, chunk + got);
      return true;
    }
  };
  const auto send = [&](const std::uint8_t* data, std::size_t length) {
    if (sendAll(fd, data, length)) return true;
    if (errno == EAGAIN || errno == EWOULDBLOCK) silent = true;
    return false;
  };
  const socklen_t size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket.size() + (socket[0] == '\0' ? 0 : 1));
  bool spoken = false;  // past authentication: what the bus says from here on is its answer
  do {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), size) != 0) {
      if (errno == EAGAIN || errno == EINPROGRESS) silent = true;
      break;
    }
    // EXTERNAL authentication: the bus knows the peer's user from the socket.
    std::string auth(1, '\0');
    auth += "AUTH EXTERNAL ";
    static const char* const digits = "0123456789abcdef";
    for (char c : std::to_string(::getuid())) {
      auth += digits[static_cast<unsigned char>(c) >> 4];
      auth += digits[static_cast<unsigned char>(c) & 15];
    }
    auth += "\r\n";
    if (!send(reinterpret_cast<const std::uint8_t*>(auth.data()), auth.size())) break;
    std::vector<std::uint8_t> buffer;
    std::size_t lineEnd = std::string::npos;
    while (lineEnd == std::string::npos) {
      if (buffer.size() > 4096 || !readMore(buffer)) break;
      const std::string text(buffer.begin(), buffer.end());
      lineEnd = text.find("\r\n");
    }
    if (lineEnd == std::string::npos || lineEnd < 3 ||
        std::string(buffer.begin(), buffer.begin() + 3) != "OK ")
      break;
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(lineEnd + 2));
    spoken = true;
    // The bus wants Hello first; the ping may follow at once.
    std::vector<std::uint8_t> out = {'B', 'E', 'G', 'I', 'N', '\r', '\n'};
    const auto hello =
        methodCall(1, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello");
    const auto ping = methodCall(2, name, path, "org.freedesktop.DBus.Peer", "Ping");
    out.insert(out.end(), hello.begin(), hello.end());
    out.insert(out.end(), ping.begin(), ping.end());
    if (!send(out.data(), out.size())) break;
    for (;;) {
      BusMessage message;
      const BusParse parsed = parseBusMessage(buffer.data(), buffer.size(), message);
      if (parsed == BusParse::malformed) break;
      if (parsed == BusParse::incomplete) {
        if (!readMore(buffer)) break;
        continue;
      }
      if (message.replySerial == 2u && (message.type == 2 || message.type == 3)) {
        answer = message.type == 2 ? BusPing::answered : BusPing::refused;
        break;
      }
      if (message.replySerial == 1u && message.type == 3) break;  // no Hello, no ping
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(message.length));
    }
  } while (false);
  ::close(fd);
  if (answer != BusPing::unreachable) return answer;
  // A bus that authenticated us and then failed to answer, or kept quiet until the deadline,
  // has had its chance: asking again through a library would only pay the bound twice.
  return silent || spoken ? BusPing::silent : BusPing::unreachable;
}

}  // namespace platform
