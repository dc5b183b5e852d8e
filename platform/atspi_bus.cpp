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
  bind(api.variantNew, "g_variant_new");
  bind(api.variantNewFromData, "g_variant_new_from_data");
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

void callDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  Answers& answers = *pending->answers;
  GError* error = nullptr;
  GVariant* reply = answers.api->callFinish(reinterpret_cast<GDBusConnection*>(source), result, &error);
  if (error) {
    answers.timedOut[pending->index] = error->domain == answers.api->ioErrorQuark() &&
                                       error->code == G_IO_ERROR_TIMED_OUT;
    answers.api->errorFree(error);
  }
  answers.replies[pending->index] = reply;
  --answers.remaining;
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

Connection::~Connection() {
  api_.objectUnref(connection_);
  // Let the context run what the connection's closing left on it, then drop it.
  while (api_.mainContextIteration(context_, FALSE)) {
  }
  api_.mainContextUnref(context_);
}

bool Connection::closed() const {
  return api_.isClosed(connection_);
}

void Connection::run(std::vector<Call>& calls, Clock::time_point deadline, std::chrono::milliseconds perCall) {
  if (calls.empty()) return;
  auto answers = std::make_shared<Answers>(calls.size());
  answers->api = &api_;
  answers->remaining = calls.size();
  GCancellable* cancellable = api_.cancellableNew();
  {
    ThreadDefault scope(api_, context_);
    for (size_t i = 0; i < calls.size(); ++i) {
      Call& c = calls[i];
      // An application that is not running is not started for a read.
      const auto flags = c.autoStart ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
      api_.call(connection_, c.destination.c_str(), c.path.c_str(), c.interface, c.method, c.parameters,
                nullptr, flags, static_cast<gint>(perCall.count()), cancellable, callDone,
                new Pending{answers, i});
      c.parameters = nullptr;  // consumed by the call
    }
    await(api_, context_, *answers, cancellable, deadline);
  }
  api_.objectUnref(cancellable);
  for (size_t i = 0; i < calls.size(); ++i) {
    calls[i].reply = Variant(api_, answers->replies[i]);
    answers->replies[i] = nullptr;
    calls[i].timedOut = answers->timedOut[i] || (answers->abandoned && !calls[i].reply);
  }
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

std::optional<std::string> sessionBusAddress() {
  const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (given && *given) return std::string(given);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  return "unix:path=" + socket;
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
    const Variant set = busCall("org.freedesktop.DBus.Properties", "Set",
                                api->variantNew("(ssv)", "org.a11y.Status", "IsEnabled",
                                                api->variantNew("b", TRUE)));
    if (set) result.enabled = result.switchedOn = true;
  }
  if (!connect) return result;
  const Variant reply = busCall("org.a11y.Bus", "GetAddress", nullptr);
  const std::optional<std::string> a11y = decodeString(*api, reply.get());
  if (!a11y || a11y->empty()) return result;
  result.connection = Connection::open(*api, *a11y, left());
  return result;
}

}  // namespace platform::atspi
