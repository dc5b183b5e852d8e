#pragma once
// The desktop accessibility bus (AT-SPI2) through GIO's D-Bus client, for the accessibility
// back end and the running-application list of Linux desktops.
//
// GIO is loaded at run time on first use, not linked: it brings a long list of libraries and
// static constructors, and `kavri-permissions` must start as fast as a bare program when no
// bus is there. Calls go out in batches, all in flight at once (the bus answers a batch far
// faster than one call at a time), and every wait has a deadline: a hung or hostile
// application cannot hold the caller.

#include <gio/gio.h>

#include "platform/bus_address.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::atspi {

// The GIO calls used, looked up once by name; the types come from GIO's headers.
struct Gio {
  decltype(&::g_main_context_new) mainContextNew;
  decltype(&::g_main_context_unref) mainContextUnref;
  decltype(&::g_main_context_iteration) mainContextIteration;
  decltype(&::g_main_context_push_thread_default) pushThreadDefault;
  decltype(&::g_main_context_pop_thread_default) popThreadDefault;
  decltype(&::g_main_context_wakeup) mainContextWakeup;
  decltype(&::g_timeout_source_new) timeoutSourceNew;
  decltype(&::g_source_set_callback) sourceSetCallback;
  decltype(&::g_source_attach) sourceAttach;
  decltype(&::g_source_destroy) sourceDestroy;
  decltype(&::g_source_unref) sourceUnref;
  decltype(&::g_cancellable_new) cancellableNew;
  decltype(&::g_cancellable_cancel) cancellableCancel;
  decltype(&::g_object_unref) objectUnref;
  decltype(&::g_error_free) errorFree;
  decltype(&::g_io_error_quark) ioErrorQuark;
  decltype(&::g_dbus_connection_new_for_address) connectionNew;
  decltype(&::g_dbus_connection_new_for_address_finish) connectionNewFinish;
  decltype(&::g_dbus_connection_call) call;
  decltype(&::g_dbus_connection_call_finish) callFinish;
  decltype(&::g_dbus_connection_is_closed) isClosed;
  decltype(&::g_dbus_connection_get_unique_name) uniqueName;
  decltype(&::g_dbus_is_name) isName;
  decltype(&::g_dbus_message_new_method_call) messageNewMethodCall;
  decltype(&::g_dbus_message_set_body) messageSetBody;
  decltype(&::g_dbus_message_set_flags) messageSetFlags;
  decltype(&::g_dbus_message_get_message_type) messageGetType;
  decltype(&::g_dbus_message_get_reply_serial) messageGetReplySerial;
  decltype(&::g_dbus_message_get_body) messageGetBody;
  decltype(&::g_dbus_connection_send_message) sendMessage;
  decltype(&::g_dbus_connection_add_filter) addFilter;
  decltype(&::g_dbus_connection_remove_filter) removeFilter;
  decltype(&::g_variant_ref) variantRef;
  decltype(&::g_variant_new_tuple) variantNewTuple;
  decltype(&::g_variant_new) variantNew;
  decltype(&::g_variant_new_from_data) variantNewFromData;
  decltype(&::g_variant_parse) variantParse;
  decltype(&::g_variant_ref_sink) variantRefSink;
  decltype(&::g_variant_unref) variantUnref;
  decltype(&::g_variant_is_of_type) variantIsOfType;
  decltype(&::g_variant_n_children) variantNChildren;
  decltype(&::g_variant_get_child_value) variantGetChildValue;
  decltype(&::g_variant_get_string) variantGetString;
  decltype(&::g_variant_get_uint32) variantGetUint32;
  decltype(&::g_variant_get_int32) variantGetInt32;
  decltype(&::g_variant_get_boolean) variantGetBoolean;
  decltype(&::g_variant_get_variant) variantGetVariant;
};

// The loaded library, or null when GIO cannot be loaded on this system.
const Gio* gio();

// The type of a GVariant type string, without GLib's checking macro (a linked call).
inline const GVariantType* type(const char* text) {
  return reinterpret_cast<const GVariantType*>(text);
}

// An owned GVariant reference.
class Variant {
 public:
  Variant() = default;
  Variant(const Gio& api, GVariant* owned) : api_(&api), value_(owned) {}
  Variant(Variant&& other) noexcept : api_(other.api_), value_(other.value_) { other.value_ = nullptr; }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = other.api_;
      value_ = other.value_;
      other.value_ = nullptr;
    }
    return *this;
  }
  ~Variant() { reset(); }
  GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  void reset() {
    if (value_) api_->variantUnref(value_);
    value_ = nullptr;
  }
  const Gio* api_ = nullptr;
  GVariant* value_ = nullptr;
};

// One method call of a batch; `reply` holds the answer's body when it came in time.
struct Call {
  std::string destination;
  std::string path;
  const char* interface = nullptr;
  const char* method = nullptr;
  GVariant* parameters = nullptr;  // floating or null; the batch takes it
  Variant reply;
  bool autoStart = false;  // may the bus start the destination for this call
  bool timedOut = false;   // no answer before the deadline (an error answer is not a time-out)
};

using Clock = std::chrono::steady_clock;

// A connection to one bus, used from one thread at a time. Calls are sent as messages and
// their replies taken by a filter on GDBus's worker thread as they arrive: no task, source or
// main-context wake-up per call, which is what a batch of thousands costs most otherwise.
class Connection {
 public:
  // Connects to `address` within `timeout`; null when the bus cannot be reached.
  static std::unique_ptr<Connection> open(const Gio& api, const std::string& address,
                                          std::chrono::milliseconds timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool closed() const;
  const Gio& api() const { return api_; }

  struct Replies;  // of the batch under way

  // Sends every call at once and waits until all are answered or `deadline` has come; calls
  // still open then keep an empty reply (and a late answer is dropped). `perCall` is unused:
  // the calls of a batch queue up in the peer, so each may take as long as the batch.
  void run(std::vector<Call>& calls, Clock::time_point deadline, std::chrono::milliseconds perCall);
  // One call, as a batch of one.
  Variant call(const std::string& destination, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, std::chrono::milliseconds timeout);

 private:
  Connection(const Gio& api, GMainContext* context, GDBusConnection* connection);
  const Gio& api_;
  GMainContext* context_;
  GDBusConnection* connection_;
  std::shared_ptr<Replies> replies_;  // shared with the filter on GDBus's worker thread
  guint filter_ = 0;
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
