#pragma once
// The desktop accessibility bus (AT-SPI2) through libdbus, for the accessibility back end and
// the running-application list of Linux desktops.
//
// libdbus is loaded at run time on first use, not linked: `kavri-permissions` must start as
// fast as a bare program when no bus is there. Calls go out in batches, all in flight at
// once, on one thread: the bus answers a batch far faster than one call at a time, and a
// capture is thousands of calls, so what one call costs this side decides how fast a capture
// can be (GDBus, with a message object, a worker thread and a wake-up per call, kept a core
// busy at a third of the rate the browser answers). Every wait has a deadline: a hung or
// hostile application cannot hold the caller.

#include <dbus/dbus.h>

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

// The libdbus calls used, looked up once by name; the types come from libdbus's headers.
struct Dbus {
  decltype(&::dbus_error_init) errorInit;
  decltype(&::dbus_error_free) errorFree;
  decltype(&::dbus_connection_open_private) openPrivate;
  decltype(&::dbus_connection_close) close;
  decltype(&::dbus_connection_unref) connectionUnref;
  decltype(&::dbus_connection_set_exit_on_disconnect) setExitOnDisconnect;
  decltype(&::dbus_connection_get_is_connected) isConnected;
  decltype(&::dbus_connection_get_socket) socket;
  decltype(&::dbus_connection_send) send;
  decltype(&::dbus_connection_read_write) readWrite;
  decltype(&::dbus_connection_pop_message) popMessage;
  decltype(&::dbus_message_demarshal) demarshal;
  decltype(&::dbus_message_demarshal_bytes_needed) bytesNeeded;
  decltype(&::dbus_connection_has_messages_to_send) hasMessagesToSend;
  decltype(&::dbus_message_new_method_call) newMethodCall;
  decltype(&::dbus_message_unref) messageUnref;
  decltype(&::dbus_message_set_auto_start) setAutoStart;
  decltype(&::dbus_message_set_serial) setSerial;
  decltype(&::dbus_message_marshal) marshal;
  decltype(&::dbus_message_get_type) messageType;
  decltype(&::dbus_message_get_reply_serial) replySerial;
  decltype(&::dbus_message_get_signature) signature;
  decltype(&::dbus_message_get_sender) sender;
  decltype(&::dbus_message_get_path) path;
  decltype(&::dbus_message_is_signal) isSignal;
  decltype(&::dbus_message_iter_init) iterInit;
  decltype(&::dbus_message_iter_init_append) iterInitAppend;
  decltype(&::dbus_message_iter_get_arg_type) iterArgType;
  decltype(&::dbus_message_iter_get_element_type) iterElementType;
  decltype(&::dbus_message_iter_recurse) iterRecurse;
  decltype(&::dbus_message_iter_next) iterNext;
  decltype(&::dbus_message_iter_get_basic) iterGetBasic;
  decltype(&::dbus_message_iter_append_basic) iterAppendBasic;
  decltype(&::dbus_message_iter_open_container) iterOpenContainer;
  decltype(&::dbus_message_iter_close_container) iterCloseContainer;
  decltype(&::dbus_validate_bus_name) validateBusName;
  decltype(&::dbus_validate_path) validatePath;
  decltype(&::dbus_validate_interface) validateInterface;
  decltype(&::dbus_validate_member) validateMember;
  decltype(&::dbus_address_escape_value) addressEscapeValue;
  decltype(&::dbus_free) free;
};

// The loaded library, or null when libdbus cannot be loaded on this system.
const Dbus* dbus();

// The whole messages at the start of `bytes` (as read from a peer), each checked and unpacked
// by libdbus, appended to `into` (owned by the caller); the bytes they took. Nothing when what
// comes there is not a message, or one larger than any answer read here: nothing after it
// can be framed then.
std::optional<size_t> unpackMessages(const Dbus& api, std::string_view bytes,
                                     std::vector<DBusMessage*>& into);

// An owned message: a reply as it came in.
class Message {
 public:
  Message() = default;
  Message(const Dbus& api, DBusMessage* owned) : api_(&api), message_(owned) {}
  Message(Message&& other) noexcept : api_(other.api_), message_(other.message_) { other.message_ = nullptr; }
  Message& operator=(Message&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      message_ = other.message_;
      other.message_ = nullptr;
    }
    return *this;
  }
  ~Message() { reset(); }
  DBusMessage* get() const { return message_; }
  explicit operator bool() const { return message_ != nullptr; }

 private:
  void reset() {
    if (message_) api_->messageUnref(message_);
    message_ = nullptr;
  }
  const Dbus* api_ = nullptr;
  DBusMessage* message_ = nullptr;
};

// A boolean sent as a variant (the value of a property being set).
struct Boxed {
  bool value = false;
};

// The arguments of Collection.GetMatches for every object below one, in document order, at
// most `count`.
struct Matches {
  int32_t count = 0;
};

using Argument = std::variant<uint32_t, std::string, Boxed, Matches>;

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
};

// The accessibility bus of the session, as `org.a11y.Bus` tells it, and whether accessibility
// is switched on there.
struct AccessibilityBus {
  std::unique_ptr<Connection> connection;  // null when unreachable
  bool enabled = false;                    // org.a11y.Status IsEnabled
  bool switchedOn = false;                 // this call turned IsEnabled from false to true
};

// Asks the session bus for the accessibility bus; with `enable`, sets IsEnabled when it is
// off. `connect` false answers only the enabled state (no connection is made).
AccessibilityBus accessibilityBus(bool enable, bool connect, std::chrono::milliseconds timeout);

}  // namespace platform::atspi
