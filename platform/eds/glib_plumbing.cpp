#include "platform/eds/glib_plumbing.h"

#include <algorithm>

#include "platform/eds/calendar_store_eds.h"

namespace platform {

Ref<GDBusConnection> sessionBus(double seconds) {
  if (!sessionBusKnown()) return nullptr;
  struct Pending {
    GDBusConnection* bus = nullptr;
    bool done = false;
    bool abandoned = false;
  };
  auto* pending = new Pending;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Deadline deadline(seconds);
  g_bus_get(
      G_BUS_TYPE_SESSION, deadline.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<Pending*>(data);
        answer->bus = g_bus_get_finish(result, nullptr);
        answer->done = true;
        if (answer->abandoned) {
          if (answer->bus) g_object_unref(answer->bus);
          delete answer;
        }
      },
      pending);
  bool late = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(std::max(0.0, seconds * 1000)));
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &late, nullptr);
  g_source_attach(timer, context);
  while (!pending->done && !late) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!pending->done) {
    pending->abandoned = true;
    return nullptr;
  }
  GDBusConnection* bus = pending->bus;
  delete pending;
  if (!bus) return nullptr;
  // A bus that goes away must not end the program (GIO's default for shared connections).
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return Ref<GDBusConnection>(bus);
}

}  // namespace platform
