#pragma once
// libdbus's functions as this back end uses them, loaded at run time on first use (why:
// DESIGN.md), and the owned message they hand out. The connection and the reply decoders both
// stand on this.

#include <dbus/dbus.h>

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

}  // namespace platform::atspi
