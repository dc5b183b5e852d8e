#include "platform/eds/calendar_sources.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "platform/eds/calendar_store_eds.h"

namespace platform {
namespace {

constexpr double busSeconds = accessCheckMs / 1000.0;  // the access check: connection and one ping

}  // namespace

// Whether the registry answers a ping; connecting to the bus and the ping share one bound.
bool registryAnswers() {
  const auto start = std::chrono::steady_clock::now();
  Ref<GDBusConnection> bus = sessionBus(busSeconds);
  if (!bus) return false;
  const double left =
      busSeconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (left <= 0) return false;
  Deadline deadline(left);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), registryName, registryPath, "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, std::max(1, static_cast<int>(left * 1000)), deadline.get(), &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// The client library gives one registry per process, and delivers its signals to the context
// of the thread that made it first. Every path here takes it from `sharedRegistry()`, which
// makes it on the watcher's thread, whose loop turns as long as the process lives.
Ref<ESourceRegistry> openRegistry() {
  if (!sessionBusKnown()) return nullptr;
  Deadline deadline(registrySeconds);
  GError* error = nullptr;
  ESourceRegistry* registry = e_source_registry_new_sync(deadline.get(), &error);
  g_clear_error(&error);
  return Ref<ESourceRegistry>(registry);
}

// A copy: the registry's thread may rename a calendar while a query reads it.
std::string displayName(ESource* source) {
  Text name(e_source_dup_display_name(source));
  return name ? std::string(name.get()) : std::string();
}

// The enabled calendars, in a fixed order: by display name, then by identifier.
std::vector<Ref<ESource>> enabledCalendars(ESourceRegistry* registry) {
  std::vector<Ref<ESource>> sources;
  GList* list = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
  for (GList* item = list; item; item = item->next) sources.emplace_back(E_SOURCE(item->data));
  g_list_free(list);
  const auto text = [](const char* value) { return std::string(value ? value : ""); };
  std::stable_sort(sources.begin(), sources.end(), [&](const Ref<ESource>& a, const Ref<ESource>& b) {
    const std::string an = displayName(a.get());
    const std::string bn = displayName(b.get());
    if (an != bn) return an < bn;
    return text(e_source_get_uid(a.get())) < text(e_source_get_uid(b.get()));
  });
  return sources;
}

// A colour as the calendar keeps it ("#rrggbb", or the short and long forms of the same
// notation) made into sRGB components; anything else has no colour.
std::optional<CalendarColor> parseColor(const char* text) {
  if (!text || text[0] != '#') return std::nullopt;
  const std::string digits(text + 1);
  if (digits.empty() || digits.size() % 3 != 0 || digits.size() > 12) return std::nullopt;
  if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
  const size_t width = digits.size() / 3;
  const double top = std::pow(16.0, static_cast<double>(width)) - 1;
  std::array<double, 3> components{};
  for (size_t i = 0; i < 3; ++i) {
    const unsigned long value = std::strtoul(digits.substr(i * width, width).c_str(), nullptr, 16);
    components[i] = static_cast<double>(value) / top;
  }
  return CalendarColor{components};
}

Calendar calendarOf(ESource* source) {
  Calendar calendar;
  calendar.title = displayName(source);
  auto* selectable =
      static_cast<ESourceSelectable*>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
  Text color(e_source_selectable_dup_color(selectable));
  calendar.color = parseColor(color.get());
  return calendar;
}

std::string folded(const char* text) {
  Text fold(g_utf8_casefold(text, -1));
  return fold ? std::string(fold.get()) : std::string();
}

// The addresses of the user for one calendar: those of its account and its own.
std::set<std::string> userAddresses(ECalClient* client, ESource* source, const Identities& identities,
                                    GCancellable* cancellable) {
  std::set<std::string> mine = identities.of(source);
  gchar* value = nullptr;
  GError* error = nullptr;
  if (e_client_get_backend_property_sync(E_CLIENT(client), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &value,
                                         cancellable, &error)) {
    Text own(value);
    if (own && *own) mine.insert(folded(own.get()));
  }
  g_clear_error(&error);
  return mine;
}

Ref<ECalClient> connectCalendar(ESource* source, GCancellable* cancellable) {
  GError* error = nullptr;
  // No wait for the backend to come online (-1; 0 would wait for ever): what it holds
  // already is the answer now, and an offline machine's calendars never connect.
  EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                              static_cast<guint32>(-1), cancellable, &error);
  g_clear_error(&error);
  return Ref<ECalClient>(client ? E_CAL_CLIENT(client) : nullptr);
}

}  // namespace platform
