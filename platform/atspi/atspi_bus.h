#pragma once
// The desktop accessibility bus (AT-SPI2) through libdbus, for the accessibility back end and
// the running-application list of Linux desktops: connections and batches of calls, each wait
// with a deadline. Why it is built so: DESIGN.md, "Batches and sockets".

#include <dbus/dbus.h>

#include "platform/atspi/atspi_dbus.h"

#include "platform/dbus/bus_address.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace platform::atspi {

// The whole messages at the start of `bytes` (as read from a peer), each checked and unpacked
// by libdbus, appended to `into` (owned by the caller); the bytes they took. Nothing when what
// comes there is not a message, or one larger than any answer read here: nothing after it
// can be framed then.
std::optional<size_t> unpackMessages(const Dbus& api, std::string_view bytes,
                                     std::vector<DBusMessage*>& into);

// A boolean sent as a variant (the value of a property being set).
struct Boxed {
  bool value = false;
};

// The arguments of Collection.GetMatches for every object below one, in document order, at
// most `count`.
struct Matches {
  int32_t count = 0;
};

using Argument = std::variant<uint32_t, std::string, Boxed, Matches, int32_t>;

// One method call of a batch; `reply` holds the answer when it came in time.
struct Call {
  std::string destination;
  std::string path;
  const char* interface = nullptr;
  const char* method = nullptr;
  std::vector<Argument> arguments;
  Message reply;           // a method return; empty for an error, a time-out or a call not sent
  bool autoStart = false;  // may the bus start the destination for this call
  bool timedOut = false;   // no answer before the deadline (an error answer is not a time-out)
};

using Clock = std::chrono::steady_clock;

// A connection to one bus, or straight to one application, used from one thread at a time.
// libdbus connects and authenticates. Then the calls of a batch are marshalled by libdbus
// (each distinct call once, then sent again with a new serial) and written together, as few
// writes as the socket takes, where libdbus would write (and wake the peer) once per message;
// and what comes in is read from the socket in large reads, each message checked and unpacked
// by libdbus's demarshaller, which spares the locks, lists and counters of a libdbus
// connection's reading, and its reads of 2 KiB. The answers are read in bursts: while many are
// open, the wait between reads is a slice shorter than the peer takes to answer them, so that
// one wake reads many.
class Connection {
 public:
  // Connects to the bus at `address` (a local socket) and says hello within `timeout`; null
  // when the bus cannot be reached.
  static std::unique_ptr<Connection> open(const Dbus& api, const std::string& address,
                                          std::chrono::milliseconds timeout);
  // Connects straight to the application listening at `address` (a local socket), when it is
  // the process `pid`, within `timeout`; null otherwise.
  static std::unique_ptr<Connection> openDirect(const Dbus& api, const std::string& address, int pid,
                                                std::chrono::milliseconds timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool closed() const;
  // Whether the peer has hung up, asked of the socket without reading it (what came in stays);
  // the connection counts as closed from then on.
  bool hungUp();
  const Dbus& api() const { return api_; }
  // What to do with the signals that come in while a batch runs (they are dropped otherwise).
  void onSignal(std::function<void(DBusMessage*)> take) { onSignal_ = std::move(take); }

  // Sends every call at once and waits until all are answered or `deadline` has come; calls
  // still open then keep an empty reply (and a late answer is dropped). A call whose names are
  // not valid D-Bus names is not sent.
  void run(std::vector<Call>& calls, Clock::time_point deadline);
  // Batches on several connections at once, each waited for until its own deadline: every
  // call of each goes out at once, and all are waited for together (see `run`).
  struct Batch {
    Connection* via;
    std::vector<Call>* calls;
    Clock::time_point deadline;
  };
  static void runAll(std::span<const Batch> batches);
  // The calls this process has sent on every connection so far, each answered or not: what
  // benchmarks count a read by.
  static uint64_t sent() { return sent_; }
  // One call, as a batch of one.
  Message call(const std::string& destination, const std::string& path, const char* interface,
               const char* method, std::vector<Argument> arguments, std::chrono::milliseconds timeout);

 private:
  Connection(const Dbus& api, DBusConnection* connection) : api_(api), connection_(connection) {}
  // The connection to the local socket of `address`, not yet greeted; null when refused.
  static std::unique_ptr<Connection> connect(const Dbus& api, const std::string& address);
  // The first call, sent the library's own way (authentication goes first); true when it was
  // answered in time, and not with an error. Everything the library had to write is out then.
  bool greet(const char* destination, const char* path, const char* interface, const char* method,
             Clock::time_point deadline);
  struct Outbound;
  static void take(Connection& via, std::vector<Outbound>& all);
  // Reads what came on the socket `fd` and unpacks every whole message into `incoming_`; the
  // connection is broken when the peer hung up or sent what is not a message.
  void receive(int fd);
  void unpack();
  // The call's message as sent but for its serial, built once; null when it cannot be sent.
  const std::string* marshalled(const Call& call);
  const Dbus& api_;
  DBusConnection* connection_;
  dbus_uint32_t serial_ = 1000;  // of our calls; libdbus numbers its own (the hello) from 1
  std::unordered_map<std::string, std::string> built_;  // marshalled calls by what they ask
  std::string key_;                                     // what a call asks, as a key of `built_`
  std::function<void(DBusMessage*)> onSignal_;
  std::vector<char> inbox_;  // bytes read of messages not yet whole: `held_` of them
  size_t held_ = 0;
  std::vector<DBusMessage*> incoming_;  // unpacked, not yet handed on
  bool broken_ = false;                 // our own reading found the connection gone or garbled
  static inline uint64_t sent_ = 0;     // used from the one thread that reads
};

}  // namespace platform::atspi
