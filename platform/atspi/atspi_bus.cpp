#include "platform/atspi/atspi_bus.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>
#include <thread>
#include <type_traits>
#include <unordered_map>

namespace platform::atspi {
namespace {

using namespace std::chrono_literals;

constexpr auto perAnswer = 10us;  // well below what the quickest answer costs a browser
constexpr auto maxSlice = 2ms;
constexpr size_t maxBuilt = 16384;               // messages kept built, per connection
constexpr size_t inboxRoom = 64 * 1024;          // what one read may take at least
constexpr size_t maxMessage = 16 * 1024 * 1024;  // far more than any answer read here
constexpr int readsAtOnce = 16;                  // then the deadlines are looked at again
constexpr int minimumHeader = 16;                // the fixed part of a message's header

// Appends the arguments of one call; false when the library refused one.
class Appender {
 public:
  Appender(const Dbus& api, DBusMessage* message) : api_(api) { api_.iterInitAppend(message, &top_); }

  bool operator()(uint32_t number) { return basic(top_, DBUS_TYPE_UINT32, number); }
  bool operator()(int32_t number) { return basic(top_, DBUS_TYPE_INT32, number); }
  bool operator()(const std::string& text) {
    const char* chars = text.c_str();
    return api_.iterAppendBasic(&top_, DBUS_TYPE_STRING, &chars);
  }
  bool operator()(Boxed boxed) {
    DBusMessageIter variant;
    if (!api_.iterOpenContainer(&top_, DBUS_TYPE_VARIANT, "b", &variant)) return false;
    const bool ok = basic(variant, DBUS_TYPE_BOOLEAN, dbus_bool_t{boxed.value});
    return api_.iterCloseContainer(&top_, &variant) && ok;
  }
  bool operator()(const Matches& matches) {
    // The rule: states, state match, attributes, attribute match, roles, role match,
    // interfaces, interface match, invert; "all" of an empty set matches every object. Then:
    // in document order, at most `count`, into the whole subtree.
    constexpr int32_t all = 1;
    DBusMessageIter rule;
    bool ok = api_.iterOpenContainer(&top_, DBUS_TYPE_STRUCT, nullptr, &rule);
    ok = ok && empty(rule, "i") && basic(rule, DBUS_TYPE_INT32, all) && empty(rule, "{ss}") &&
         basic(rule, DBUS_TYPE_INT32, all) && empty(rule, "i") && basic(rule, DBUS_TYPE_INT32, all) &&
         empty(rule, "s") && basic(rule, DBUS_TYPE_INT32, all) &&
         basic(rule, DBUS_TYPE_BOOLEAN, dbus_bool_t{FALSE});
    ok = api_.iterCloseContainer(&top_, &rule) && ok;
    return ok && basic(top_, DBUS_TYPE_UINT32, uint32_t{1}) && basic(top_, DBUS_TYPE_INT32, matches.count) &&
           basic(top_, DBUS_TYPE_BOOLEAN, dbus_bool_t{TRUE});
  }

 private:
  template <typename T>
  bool basic(DBusMessageIter& into, int type, T value) {
    return api_.iterAppendBasic(&into, type, &value);
  }
  bool empty(DBusMessageIter& into, const char* element) {
    DBusMessageIter list;
    return api_.iterOpenContainer(&into, DBUS_TYPE_ARRAY, element, &list) &&
           api_.iterCloseContainer(&into, &list);
  }

  const Dbus& api_;
  DBusMessageIter top_;
};

// Writes `serial` into a marshalled message, in the message's byte order.
void withSerial(char* message, dbus_uint32_t serial) {
  const bool little = message[0] == 'l';
  for (int i = 0; i < 4; ++i) {
    const int shift = 8 * (little ? i : 3 - i);
    message[8 + i] = static_cast<char>((serial >> shift) & 0xff);
  }
}

// The message of one call; null when a name is not one (libdbus would refuse it noisily).
DBusMessage* messageOf(const Dbus& api, const Call& call) {
  if (!call.interface || !call.method || !api.validateBusName(call.destination.c_str(), nullptr) ||
      !api.validatePath(call.path.c_str(), nullptr) || !api.validateInterface(call.interface, nullptr) ||
      !api.validateMember(call.method, nullptr))
    return nullptr;
  DBusMessage* message =
      api.newMethodCall(call.destination.c_str(), call.path.c_str(), call.interface, call.method);
  if (!message) return nullptr;
  // An application that is not running is not started for a read.
  api.setAutoStart(message, call.autoStart);
  Appender append(api, message);
  for (const Argument& argument : call.arguments) {
    if (!std::visit(append, argument)) {
      api.messageUnref(message);
      return nullptr;
    }
  }
  return message;
}

// A bus address of only the local socket of `address`: no other transport is tried, so that
// connecting cannot wait on a network.
std::optional<std::string> localAddress(const Dbus& api, const std::string& address) {
  const std::optional<std::string> socket = busSocket(address);
  if (!socket || socket->empty()) return std::nullopt;
  const bool abstract = socket->front() == '\0';
  char* escaped = api.addressEscapeValue(abstract ? socket->c_str() + 1 : socket->c_str());
  if (!escaped) return std::nullopt;
  std::string local = (abstract ? "unix:abstract=" : "unix:path=") + std::string(escaped);
  api.free(escaped);
  return local;
}

}  // namespace

std::optional<size_t> unpackMessages(const Dbus& api, std::string_view bytes,
                                     std::vector<DBusMessage*>& into) {
  size_t at = 0;
  while (bytes.size() - at >= minimumHeader) {
    const char* start = bytes.data() + at;
    const size_t left = std::min(bytes.size() - at, size_t{INT_MAX});
    const int needed = api.bytesNeeded(start, static_cast<int>(left));
    if (needed < minimumHeader || static_cast<size_t>(needed) > maxMessage) return std::nullopt;
    if (left < static_cast<size_t>(needed)) break;  // the rest is still to come
    DBusMessage* message = api.demarshal(start, needed, nullptr);
    if (!message) return std::nullopt;
    into.push_back(message);
    at += static_cast<size_t>(needed);
  }
  return at;
}

std::unique_ptr<Connection> Connection::connect(const Dbus& api, const std::string& address) {
  const std::optional<std::string> local = localAddress(api, address);
  if (!local) return nullptr;
  DBusError error;
  api.errorInit(&error);
  DBusConnection* connection = api.openPrivate(local->c_str(), &error);
  api.errorFree(&error);
  if (!connection) return nullptr;
  api.setExitOnDisconnect(connection, FALSE);
  return std::unique_ptr<Connection>(new Connection(api, connection));
}

std::unique_ptr<Connection> Connection::open(const Dbus& api, const std::string& address,
                                             std::chrono::milliseconds timeout) {
  std::unique_ptr<Connection> opened = connect(api, address);
  // A bus answers nothing before Hello.
  if (!opened || !opened->greet("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "Hello", Clock::now() + timeout))
    return nullptr;
  return opened;
}

std::unique_ptr<Connection> Connection::openDirect(const Dbus& api, const std::string& address, int pid,
                                                   std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::unique_ptr<Connection> opened = pid > 0 ? connect(api, address) : nullptr;
  if (!opened) return nullptr;
  // The socket is the application's only if the process listening there is the one behind its
  // name on the bus: any application could name another's socket (or the bus's) as its own.
  int fd = -1;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (!api.socket(opened->connection_, &fd) ||
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid != pid)
    return nullptr;
  if (!opened->greet("org.a11y.atspi.Application", "/", "org.freedesktop.DBus.Peer", "Ping", deadline))
    return nullptr;
  return opened;
}

bool Connection::greet(const char* destination, const char* path, const char* interface, const char* method,
                       Clock::time_point deadline) {
  Call c;
  c.destination = destination;
  c.path = path;
  c.interface = interface;
  c.method = method;
  c.autoStart = true;
  DBusMessage* message = messageOf(api_, c);
  dbus_uint32_t serial = 0;
  const bool sent = message && api_.send(connection_, message, &serial);
  if (message) api_.messageUnref(message);
  if (!sent) return false;
  for (;;) {
    while (DBusMessage* reply = api_.popMessage(connection_)) {
      const int type = api_.messageType(reply);
      const bool answer = (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) &&
                          api_.replySerial(reply) == serial;
      api_.messageUnref(reply);
      if (!answer) continue;
      // From here on the socket is read by us alone: what libdbus read after the answer is
      // handed on first.
      while (DBusMessage* later = api_.popMessage(connection_)) incoming_.push_back(later);
      return type == DBUS_MESSAGE_TYPE_METHOD_RETURN;
    }
    const auto now = Clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (!api_.readWrite(connection_, static_cast<int>(std::min<int64_t>(left, 60000)))) return false;
  }
}

Connection::~Connection() {
  for (DBusMessage* message : incoming_) api_.messageUnref(message);
  api_.close(connection_);
  api_.connectionUnref(connection_);
}

bool Connection::closed() const {
  return broken_ || !api_.isConnected(connection_);
}

bool Connection::hungUp() {
  int fd = -1;
  if (closed() || !api_.socket(connection_, &fd)) return true;
  pollfd wait{fd, POLLRDHUP, 0};
  if (::poll(&wait, 1, 0) > 0 && (wait.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) broken_ = true;
  return broken_;
}

void Connection::receive(int fd) {
  for (int reads = 0; !broken_ && reads < readsAtOnce; ++reads) {
    if (inbox_.size() - held_ < inboxRoom) inbox_.resize(std::max(inbox_.size() * 2, inboxRoom));
    const ssize_t got = ::recv(fd, inbox_.data() + held_, inbox_.size() - held_, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      broken_ = true;  // hung up, or the socket failed
      break;
    }
    const bool filled = static_cast<size_t>(got) == inbox_.size() - held_;
    held_ += static_cast<size_t>(got);
    unpack();
    if (!filled) break;  // all there was: asking again would only say so
  }
  // A rare large answer does not keep its room.
  if (held_ == 0 && inbox_.size() > 4 * inboxRoom) inbox_ = std::vector<char>();
}

void Connection::unpack() {
  const std::optional<size_t> taken = unpackMessages(api_, {inbox_.data(), held_}, incoming_);
  if (!taken) {
    broken_ = true;  // nothing after it can be framed
    return;
  }
  std::memmove(inbox_.data(), inbox_.data() + *taken, held_ - *taken);
  held_ -= *taken;
}

void Connection::run(std::vector<Call>& calls, Clock::time_point deadline) {
  Batch batch{this, &calls, deadline};
  runAll({&batch, 1});
}

// One connection's part of `runAll`.
struct Connection::Outbound {
  Outbound(const Batch& batch) : via(*batch.via), calls(*batch.calls), deadline(batch.deadline) {}
  Connection& via;
  std::vector<Call>& calls;
  Clock::time_point deadline;
  // The batch's serials follow one another from `first`: the call sent with serial
  // `first + k` is `unanswered[k]`, or none once answered.
  dbus_uint32_t first = 0;
  std::vector<size_t> unanswered;
  size_t open = 0;
  std::string out;           // the calls, marshalled one after the other
  std::vector<size_t> ends;  // where each ends in `out`
  size_t written = 0;
  int fd = -1;

  static constexpr size_t none = SIZE_MAX;
  bool sending() const { return written < out.size(); }
  bool waiting(Clock::time_point now) const { return !via.broken_ && open > 0 && now < deadline; }
  // Takes `message` when it answers one of its calls.
  bool take(DBusMessage* message, dbus_uint32_t serial, bool answered) {
    const size_t k = serial - first;  // wraps past the end for serials before `first`
    if (serial < first || k >= unanswered.size() || unanswered[k] == none) return false;
    if (answered) calls[unanswered[k]].reply = Message(via.api_, message);
    unanswered[k] = none;
    --open;
    return true;
  }
  void read() { via.receive(fd); }
};

// Hands on what was read on `via`: the replies to the batches' calls, the signals to the hook.
void Connection::take(Connection& via, std::vector<Outbound>& all) {
  const Dbus& api = via.api_;
  for (DBusMessage* message : via.incoming_) {
    const int type = api.messageType(message);
    if (type == DBUS_MESSAGE_TYPE_SIGNAL && via.onSignal_) via.onSignal_(message);
    bool taken = false;
    if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
      const dbus_uint32_t serial = api.replySerial(message);
      const bool answered = type == DBUS_MESSAGE_TYPE_METHOD_RETURN;
      for (Outbound& o : all)
        if (!taken && &o.via == &via) taken = o.take(message, serial, answered);
      taken = taken && answered;  // an error answer is dropped with the rest
    }
    if (!taken) api.messageUnref(message);  // not ours, or late
  }
  via.incoming_.clear();
}

void Connection::runAll(std::span<const Batch> batches) {
  std::vector<Outbound> all;
  all.reserve(batches.size());
  for (const Batch& batch : batches) {
    Outbound& o = all.emplace_back(batch);
    Connection& c = o.via;
    // A batch's serials never wrap round.
    if (uint64_t{c.serial_} + o.calls.size() >= UINT32_MAX) c.serial_ = 1000;
    o.first = c.serial_ + 1;
    o.unanswered.reserve(o.calls.size());
    o.out.reserve(o.calls.size() * 160);
    for (size_t i = 0; i < o.calls.size(); ++i) {
      Call& call = o.calls[i];
      call.reply = Message();
      call.timedOut = false;
      const std::string* bytes = c.marshalled(call);
      if (!bytes) continue;
      const size_t at = o.out.size();
      o.out += *bytes;
      withSerial(o.out.data() + at, ++c.serial_);
      o.ends.push_back(o.out.size());
      o.unanswered.push_back(i);
      ++o.open;
      ++sent_;
    }
    // Our writes go on the socket libdbus reads; libdbus must have nothing of its own to write.
    const bool usable =
        c.api_.socket(c.connection_, &o.fd) && !c.api_.hasMessagesToSend(c.connection_) && !c.closed();
    if (!usable) {
      o.written = o.out.size();
      o.unanswered.assign(o.unanswered.size(), Outbound::none);
      o.open = 0;
    }
  }
  std::vector<pollfd> waits(all.size());
  bool drained = false;
  for (;;) {
    auto now = Clock::now();
    size_t open = 0;
    bool sending = false;
    Clock::time_point until = now;  // the last deadline of the batches still waited for
    for (Outbound& o : all) take(o.via, all);
    for (Outbound& o : all) {
      if (!o.waiting(now)) continue;
      open += o.open;
      sending = sending || o.sending();
      until = std::max(until, o.deadline);
    }
    if (open == 0) break;
    if (!sending && open > 1 && !drained) {
      // Everything that came in is read first.
      bool more = false;
      for (size_t k = 0; k < all.size(); ++k) waits[k] = {all[k].waiting(now) ? all[k].fd : -1, POLLIN, 0};
      if (::poll(waits.data(), waits.size(), 0) > 0) {
        for (size_t k = 0; k < all.size(); ++k) {
          if (!(waits[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          all[k].read();
          more = true;
        }
      }
      drained = !more;
      if (more) continue;
    }
    if (!sending && open > 1) {
      // The peer answers one call after another and each answer would wake us: a wake costs
      // more than reading an answer. Sleep a slice shorter than the peer can answer the open
      // calls in, so that each wake reads many answers and the last is not waited for long.
      const auto slice = std::min<Clock::duration>(perAnswer * open, maxSlice);
      std::this_thread::sleep_until(std::min(now + slice, until));
      now = Clock::now();
    }
    drained = false;
    Clock::time_point first = until;  // the first deadline of the batches still waited for
    for (size_t k = 0; k < all.size(); ++k) {
      const Outbound& o = all[k];
      const bool active = o.waiting(now);
      if (active) first = std::min(first, o.deadline);
      // Batches on one connection are written one after the other, never into each other.
      const bool turn =
          std::none_of(all.begin(), all.begin() + static_cast<ptrdiff_t>(k),
                       [&](const Outbound& before) { return &before.via == &o.via && before.sending(); });
      waits[k] = {active ? o.fd : -1, static_cast<short>(POLLIN | (o.sending() && turn ? POLLOUT : 0)), 0};
    }
    const auto left = std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(first - now).count());
    const int ready = ::poll(waits.data(), waits.size(), static_cast<int>(std::min<int64_t>(left, 60000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (size_t k = 0; k < all.size(); ++k) {
      Outbound& o = all[k];
      if (waits[k].revents & POLLOUT) {
        const ssize_t sent =
            ::send(o.fd, o.out.data() + o.written, o.out.size() - o.written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
          o.written += static_cast<size_t>(sent);
        } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
          o.via.broken_ = true;
        }
      }
      if (waits[k].revents & (POLLIN | POLLHUP | POLLERR)) o.read();
    }
  }
  for (Outbound& o : all) {
    // Only a call that went out and was not answered tells of its destination's slowness: one
    // still waiting to be written was held up by others, or by the socket.
    for (size_t k = 0; k < o.unanswered.size(); ++k)
      if (o.unanswered[k] != Outbound::none && o.ends[k] <= o.written)
        o.calls[o.unanswered[k]].timedOut = true;
    // A message cut short would garble every message after it: the connection is done.
    if (o.sending() && o.written > 0 && !std::binary_search(o.ends.begin(), o.ends.end(), o.written))
      o.via.broken_ = true;
  }
}

// Reads ask the same objects the same questions poll after poll; building a message costs
// libdbus more than sending it, so each is built once and sent again with a new serial.
const std::string* Connection::marshalled(const Call& call) {
  std::string& key = key_;  // kept, so that its room is made once
  key.clear();
  const auto add = [&key](std::string_view text) {
    const size_t length = text.size();
    key.append(reinterpret_cast<const char*>(&length), sizeof length);
    key += text;
  };
  add(call.destination);
  add(call.path);
  add(call.interface ? call.interface : "");
  add(call.method ? call.method : "");
  key += call.autoStart ? '1' : '0';
  for (const Argument& argument : call.arguments) {
    key += static_cast<char>('a' + argument.index());
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string>) {
            add(value);
          } else if constexpr (std::is_same_v<T, uint32_t> || std::is_same_v<T, int32_t>) {
            add(std::to_string(value));
          } else if constexpr (std::is_same_v<T, Boxed>) {
            key += value.value ? '1' : '0';
          } else {
            add(std::to_string(value.count));
          }
        },
        argument);
  }
  if (const auto found = built_.find(key); found != built_.end()) return &found->second;
  DBusMessage* message = messageOf(api_, call);
  if (!message) return nullptr;
  char* bytes = nullptr;
  int length = 0;
  std::optional<std::string> made;
  // Serial 0 is never sent: each sending writes its own.
  api_.setSerial(message, 1);
  if (api_.marshal(message, &bytes, &length) && length >= 16)
    made.emplace(bytes, static_cast<size_t>(length));
  api_.free(bytes);
  api_.messageUnref(message);
  if (!made) return nullptr;
  if (built_.size() >= maxBuilt) built_.clear();
  return &built_.emplace(key, std::move(*made)).first->second;
}

Message Connection::call(const std::string& destination, const std::string& path, const char* interface,
                         const char* method, std::vector<Argument> arguments,
                         std::chrono::milliseconds timeout) {
  std::vector<Call> calls(1);
  calls[0].destination = destination;
  calls[0].path = path;
  calls[0].interface = interface;
  calls[0].method = method;
  calls[0].arguments = std::move(arguments);
  run(calls, Clock::now() + timeout);
  return std::move(calls[0].reply);
}

}  // namespace platform::atspi
