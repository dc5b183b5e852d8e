#include "platform/atspi_bus.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <type_traits>

#include "platform/atspi_decode.h"

namespace platform::atspi {
namespace {

bool load(Gio& api) {
  void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  bool complete = true;
  auto bind = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(library, name));
    if (!slot) complete = false;
  };
  bind(api.mainContextNew, "g_main_context_new");
  bind(api.mainContextUnref, "g_main_context_unref");
  bind(api.mainContextIteration, "g_main_context_iteration");
  bind(api.pushThreadDefault, "g_main_context_push_thread_default");
  bind(api.popThreadDefault, "g_main_context_pop_thread_default");
  bind(api.mainContextWakeup, "g_main_context_wakeup");
  bind(api.timeoutSourceNew, "g_timeout_source_new");
  bind(api.sourceSetCallback, "g_source_set_callback");
  bind(api.sourceAttach, "g_source_attach");
  bind(api.sourceDestroy, "g_source_destroy");
  bind(api.sourceUnref, "g_source_unref");
  bind(api.cancellableNew, "g_cancellable_new");
  bind(api.cancellableCancel, "g_cancellable_cancel");
  bind(api.objectUnref, "g_object_unref");
  bind(api.errorFree, "g_error_free");
  bind(api.ioErrorQuark, "g_io_error_quark");
  bind(api.connectionNew, "g_dbus_connection_new_for_address");
  bind(api.connectionNewFinish, "g_dbus_connection_new_for_address_finish");
  bind(api.call, "g_dbus_connection_call");
  bind(api.callFinish, "g_dbus_connection_call_finish");
  bind(api.isClosed, "g_dbus_connection_is_closed");
  bind(api.uniqueName, "g_dbus_connection_get_unique_name");
  bind(api.isName, "g_dbus_is_name");
  bind(api.messageNewMethodCall, "g_dbus_message_new_method_call");
  bind(api.messageSetBody, "g_dbus_message_set_body");
  bind(api.messageSetFlags, "g_dbus_message_set_flags");
  bind(api.messageGetType, "g_dbus_message_get_message_type");
  bind(api.messageGetReplySerial, "g_dbus_message_get_reply_serial");
  bind(api.messageGetBody, "g_dbus_message_get_body");
  bind(api.sendMessage, "g_dbus_connection_send_message");
  bind(api.addFilter, "g_dbus_connection_add_filter");
  bind(api.removeFilter, "g_dbus_connection_remove_filter");
  bind(api.variantRef, "g_variant_ref");
  bind(api.variantNewTuple, "g_variant_new_tuple");
  bind(api.variantNew, "g_variant_new");
  bind(api.variantNewFromData, "g_variant_new_from_data");
  bind(api.variantParse, "g_variant_parse");
  bind(api.variantRefSink, "g_variant_ref_sink");
  bind(api.variantUnref, "g_variant_unref");
  bind(api.variantIsOfType, "g_variant_is_of_type");
  bind(api.variantNChildren, "g_variant_n_children");
  bind(api.variantGetChildValue, "g_variant_get_child_value");
  bind(api.variantGetString, "g_variant_get_string");
  bind(api.variantGetUint32, "g_variant_get_uint32");
  bind(api.variantGetInt32, "g_variant_get_int32");
  bind(api.variantGetBoolean, "g_variant_get_boolean");
  bind(api.variantGetVariant, "g_variant_get_variant");
  return complete;  // the library stays loaded for the life of the process
}

// What the callbacks of one wait write to. Callbacks that come after the waiter gave up (a
// cancelled connection attempt whose thread is still blocked) keep it alive themselves.
struct Answers {
  explicit Answers(size_t count) : replies(count, nullptr), timedOut(count, false) {}
  std::vector<GVariant*> replies;
  std::vector<bool> timedOut;
  size_t remaining = 0;
  GDBusConnection* connection = nullptr;  // of a connection attempt
  const Gio* api = nullptr;
  bool abandoned = false;

  ~Answers() {
    for (GVariant* reply : replies)
      if (reply) api->variantUnref(reply);
    if (connection) api->objectUnref(connection);
  }
};

struct Pending {
  std::shared_ptr<Answers> answers;
  size_t index;
};

gboolean wake(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

// Runs `context` until `answers` has no call left, cancelling at `deadline` and giving the
// cancelled calls a short grace to report back.
void await(const Gio& api, GMainContext* context, Answers& answers, GCancellable* cancellable,
           Clock::time_point deadline) {
  constexpr auto grace = std::chrono::milliseconds(200);
  bool cancelled = false;
  while (answers.remaining > 0) {
    const auto now = Clock::now();
    if (!cancelled && now >= deadline) {
      api.cancellableCancel(cancellable);
      cancelled = true;
      deadline = now + grace;
      continue;
    }
    if (cancelled && now >= deadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    bool fired = false;
    GSource* timer = api.timeoutSourceNew(static_cast<guint>(left));
    api.sourceSetCallback(timer, wake, &fired, nullptr);
    api.sourceAttach(timer, context);
    while (!fired && answers.remaining > 0) api.mainContextIteration(context, TRUE);
    api.sourceDestroy(timer);
    api.sourceUnref(timer);
  }
  if (answers.remaining > 0) answers.abandoned = true;
}

void connectDone(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  Answers& answers = *pending->answers;
  GError* error = nullptr;
  answers.connection = answers.api->connectionNewFinish(result, &error);
  if (error) answers.api->errorFree(error);
  --answers.remaining;
}

class ThreadDefault {
 public:
  ThreadDefault(const Gio& api, GMainContext* context) : api_(api), context_(context) {
    api_.pushThreadDefault(context_);
  }
  ~ThreadDefault() { api_.popThreadDefault(context_); }

 private:
  const Gio& api_;
  GMainContext* context_;
};

}  // namespace

const Gio* gio() {
  static Gio api{};
  static const bool loaded = load(api);
  return loaded ? &api : nullptr;
}

std::unique_ptr<Connection> Connection::open(const Gio& api, const std::string& address,
                                             std::chrono::milliseconds timeout) {
  GMainContext* context = api.mainContextNew();
  auto answers = std::make_shared<Answers>(0);
  answers->api = &api;
  answers->remaining = 1;
  GCancellable* cancellable = api.cancellableNew();
  {
    ThreadDefault scope(api, context);
    api.connectionNew(address.c_str(),
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, cancellable, connectDone, new Pending{answers, 0});
    await(api, context, *answers, cancellable, Clock::now() + timeout);
  }
  api.objectUnref(cancellable);
  if (answers->abandoned || !answers->connection) {
    // A late callback still refers to the context through its task; leave both to it.
    if (!answers->abandoned) api.mainContextUnref(context);
    return nullptr;
  }
  GDBusConnection* connection = answers->connection;
  answers->connection = nullptr;
  return std::unique_ptr<Connection>(new Connection(api, context, connection));
}

// The replies of the batch under way, by serial; written by the filter on the worker thread.
struct Connection::Replies {
  const Gio* api = nullptr;
  std::mutex mutex;
  std::condition_variable answered;
  struct Slot {
    size_t index;
    bool done = false;
    GVariant* body = nullptr;
  };
  std::unordered_map<guint32, Slot> open;  // serial -> slot of the batch under way
  size_t remaining = 0;
};

namespace {

// GDBus's worker thread: takes the replies of our calls, passes every other message on.
GDBusMessage* takeReplies(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming) return message;
  auto& replies = **static_cast<std::shared_ptr<Connection::Replies>*>(data);
  const Gio& api = *replies.api;
  const GDBusMessageType kind = api.messageGetType(message);
  if (kind != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && kind != G_DBUS_MESSAGE_TYPE_ERROR) return message;
  const guint32 serial = api.messageGetReplySerial(message);
  {
    std::lock_guard<std::mutex> lock(replies.mutex);
    const auto found = replies.open.find(serial);
    if (found == replies.open.end() || found->second.done) return message;  // not ours, or late
    found->second.done = true;
    if (kind == G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
      // A reply without a body is the empty tuple, as GDBus's own calls give it.
      GVariant* body = api.messageGetBody(message);
      found->second.body = body ? api.variantRef(body) : api.variantRefSink(api.variantNewTuple(nullptr, 0));
    }
    if (--replies.remaining == 0) replies.answered.notify_one();
  }
  api.objectUnref(message);
  return nullptr;  // handled
}

void dropReplies(gpointer data) {
  delete static_cast<std::shared_ptr<Connection::Replies>*>(data);
}

}  // namespace

Connection::Connection(const Gio& api, GMainContext* context, GDBusConnection* connection)
    : api_(api), context_(context), connection_(connection), replies_(std::make_shared<Replies>()) {
  replies_->api = &api;
  filter_ = api_.addFilter(connection_, takeReplies, new std::shared_ptr<Replies>(replies_), dropReplies);
}

Connection::~Connection() {
  api_.removeFilter(connection_, filter_);
  api_.objectUnref(connection_);
  // Let the context run what the connection's closing left on it, then drop it.
  for (int i = 0; i < 1000 && api_.mainContextIteration(context_, FALSE); ++i) {
  }
  api_.mainContextUnref(context_);
}

bool Connection::closed() const {
  return api_.isClosed(connection_);
}

void Connection::run(std::vector<Call>& calls, Clock::time_point deadline, std::chrono::milliseconds) {
  if (calls.empty()) return;
  std::unique_lock<std::mutex> lock(replies_->mutex);
  replies_->open.clear();
  replies_->remaining = 0;
  // Sent with the lock held, so that no reply is looked for before its serial is known.
  for (size_t i = 0; i < calls.size(); ++i) {
    Call& c = calls[i];
    c.reply = Variant();
    c.timedOut = false;
    GDBusMessage* message =
        api_.messageNewMethodCall(c.destination.c_str(), c.path.c_str(), c.interface, c.method);
    if (c.parameters) api_.messageSetBody(message, c.parameters);  // takes a floating body
    c.parameters = nullptr;
    // An application that is not running is not started for a read.
    if (!c.autoStart) api_.messageSetFlags(message, G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
    guint32 serial = 0;
    GError* error = nullptr;
    const bool sent = api_.sendMessage(connection_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, &serial, &error);
    api_.objectUnref(message);
    if (error) api_.errorFree(error);
    if (!sent) continue;  // closed: no answer will come
    replies_->open.emplace(serial, Replies::Slot{i});
    ++replies_->remaining;
  }
  replies_->answered.wait_until(lock, deadline, [&] { return replies_->remaining == 0; });
  for (auto& [serial, slot] : replies_->open) {
    if (slot.done) {
      calls[slot.index].reply = Variant(api_, slot.body);
    } else {
      calls[slot.index].timedOut = true;
    }
  }
  replies_->open.clear();  // answers still to come are dropped by the filter
  replies_->remaining = 0;
}

Variant Connection::call(const std::string& destination, const std::string& path, const char* interface,
                         const char* method, GVariant* parameters, std::chrono::milliseconds timeout) {
  std::vector<Call> calls(1);
  calls[0].destination = destination;
  calls[0].path = path;
  calls[0].interface = interface;
  calls[0].method = method;
  calls[0].parameters = parameters;
  run(calls, Clock::now() + timeout, timeout);
  return std::move(calls[0].reply);
}

AccessibilityBus accessibilityBus(bool enable, bool connect, std::chrono::milliseconds timeout) {
  AccessibilityBus result;
  const std::optional<std::string> address = sessionBusAddress();
  if (!address) return result;  // no session bus: nothing to load GIO for
  const Gio* api = gio();
  if (!api) return result;
  const auto deadline = Clock::now() + timeout;
  auto left = [&] {
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  std::unique_ptr<Connection> session = Connection::open(*api, *address, timeout);
  if (!session) return result;

  auto busCall = [&](const char* interface, const char* method, GVariant* parameters) {
    std::vector<Call> calls(1);
    calls[0].destination = "org.a11y.Bus";
    calls[0].path = "/org/a11y/bus";
    calls[0].interface = interface;
    calls[0].method = method;
    calls[0].parameters = parameters;
    calls[0].autoStart = true;  // the session starts its accessibility bus on demand
    session->run(calls, deadline, left());
    return std::move(calls[0].reply);
  };
  const Variant state = busCall("org.freedesktop.DBus.Properties", "Get",
                                api->variantNew("(ss)", "org.a11y.Status", "IsEnabled"));
  result.enabled = decodeBooleanProperty(*api, state.get()).value_or(false);
  if (!result.enabled && enable) {
    const Variant set =
        busCall("org.freedesktop.DBus.Properties", "Set",
                api->variantNew("(ssv)", "org.a11y.Status", "IsEnabled", api->variantNew("b", TRUE)));
    if (set) result.enabled = result.switchedOn = true;
  }
  if (!connect) return result;
  // As every client of the bus does, an address in the environment wins over the session's.
  std::optional<std::string> a11y;
  if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS"); given && *given) {
    a11y = given;
  } else {
    const Variant reply = busCall("org.a11y.Bus", "GetAddress", nullptr);
    a11y = decodeString(*api, reply.get());
  }
  if (!a11y || a11y->empty()) return result;
  result.connection = Connection::open(*api, *a11y, left());
  return result;
}

}  // namespace platform::atspi
