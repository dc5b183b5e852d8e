#include "testing/calendar_server.h"

#include "platform/eds/glib_plumbing.h"
#include "testing/desktop.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/wait_until.h"

#include <dirent.h>
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

namespace testing_support {
namespace {

constexpr auto serverWait = std::chrono::seconds(30);  // a loaded machine starts it slowly

using platform::Ref;

// Turns the default context (where the registry's signals arrive) until `ready`, bounded.
bool turnUntil(const std::function<bool()>& ready) {
  return waitUntil(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return ready();
      },
      serverWait, std::chrono::milliseconds(10));
}

}  // namespace

// The same for this process as for the programs it starts (see lsan_eds.supp). GLib has no
// frame pointers, so only the slow unwinder sees which library an allocation came from.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libedataserver-1.2.so\n";
}
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

struct CalendarServer::State {
  Ref<ESourceRegistry> registry;
  std::map<std::string, Ref<ECalClient>> clients;

  ECalClient* client(const std::string& uid) {
    if (auto found = clients.find(uid); found != clients.end()) return found->second.get();
    Ref<ESource> source(e_source_registry_ref_source(registry.get(), uid.c_str()));
    if (!source) return nullptr;
    GError* error = nullptr;
    EClient* client = e_cal_client_connect_sync(source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                static_cast<guint32>(-1), nullptr, &error);
    g_clear_error(&error);
    if (!client) return nullptr;
    return clients.emplace(uid, Ref<ECalClient>(E_CAL_CLIENT(client))).first->second.get();
  }

  bool commit(ESource* source) {
    GError* error = nullptr;
    const bool done = e_source_registry_commit_source_sync(registry.get(), source, nullptr, &error);
    g_clear_error(&error);
    return done;
  }
};

CalendarServer::CalendarServer(const std::string& zone) : state_(std::make_unique<State>()) {
  home_.environment().set("TZ", zone);
  // The client library's own leaks are not this project's to report.
  const std::string suppressions = "suppressions=" + sourceFile("testing/lsan_eds.supp").string();
  const std::optional<std::string> lsan = home_.environment().get("LSAN_OPTIONS");
  home_.environment().set("LSAN_OPTIONS", lsan && !lsan->empty() ? *lsan + ":" + suppressions : suppressions);
  const std::optional<std::string> asan = home_.environment().get("ASAN_OPTIONS");
  const std::string unwind = "fast_unwind_on_malloc=0";
  home_.environment().set("ASAN_OPTIONS", asan && !asan->empty() ? *asan + ":" + unwind : unwind);
  bus_ = std::make_unique<PrivateBus>(home_);
  if (bus_->unavailable()) {
    unavailable_ = *bus_->unavailable();
    return;
  }
  if (!onPath("dbus-daemon") ||
      !std::ifstream("/usr/share/dbus-1/services/org.gnome.evolution.dataserver.Sources5.service")) {
    unavailable_ = "the Evolution Data Server is not installed (no source registry service on the bus)";
    return;
  }
  home_.environment().applyToThisProcess();
  GError* error = nullptr;
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
  if (!registry) {
    unavailable_ =
        std::string("the source registry does not start: ") + (error ? error->message : "no reason given");
    g_clear_error(&error);
    return;
  }
  state_->registry.reset(registry);
  // The bus ends with the test; the process must not end with it.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
  if (!state_->client(localCalendar()))
    unavailable_ = "the calendar factory does not open the local calendar";
}

CalendarServer::~CalendarServer() {
  state_.reset();
  home_.stopProcesses();
}

std::string CalendarServer::localCalendar() const {
  return "system-calendar";
}

std::string CalendarServer::addCalendar(const std::string& name, const std::string& color) {
  GError* error = nullptr;
  Ref<ESource> source(e_source_new(nullptr, nullptr, &error));
  g_clear_error(&error);
  if (!source) return "";
  e_source_set_parent(source.get(), "local-stub");
  e_source_set_display_name(source.get(), name.c_str());
  auto* calendar =
      static_cast<ESourceCalendar*>(e_source_get_extension(source.get(), E_SOURCE_EXTENSION_CALENDAR));
  e_source_backend_set_backend_name(E_SOURCE_BACKEND(calendar), "local");
  e_source_selectable_set_color(E_SOURCE_SELECTABLE(calendar), color.c_str());
  if (!state_->commit(source.get())) return "";
  const std::string uid = e_source_get_uid(source.get());
  ESourceRegistry* registry = state_->registry.get();
  if (!turnUntil(
          [&] { return Ref<ESource>(e_source_registry_ref_source(registry, uid.c_str())) != nullptr; }))
    return "";
  // A calendar just made may take the factory a moment to open.
  return turnUntil([&] { return state_->client(uid) != nullptr; }) ? uid : "";
}

bool CalendarServer::setEnabled(const std::string& calendar, bool enabled) {
  Ref<ESource> source(e_source_registry_ref_source(state_->registry.get(), calendar.c_str()));
  if (!source) return false;
  e_source_set_enabled(source.get(), enabled);
  GError* error = nullptr;
  const bool done = e_source_write_sync(source.get(), nullptr, &error);
  g_clear_error(&error);
  return done;
}

bool CalendarServer::rename(const std::string& calendar, const std::string& name) {
  Ref<ESource> source(e_source_registry_ref_source(state_->registry.get(), calendar.c_str()));
  if (!source) return false;
  e_source_set_display_name(source.get(), name.c_str());
  GError* error = nullptr;
  const bool done = e_source_write_sync(source.get(), nullptr, &error);
  g_clear_error(&error);
  return done;
}

bool CalendarServer::addIdentity(const std::string& address) {
  GError* error = nullptr;
  Ref<ESource> source(e_source_new(nullptr, nullptr, &error));
  g_clear_error(&error);
  if (!source) return false;
  e_source_set_display_name(source.get(), address.c_str());
  auto* identity = static_cast<ESourceMailIdentity*>(
      e_source_get_extension(source.get(), E_SOURCE_EXTENSION_MAIL_IDENTITY));
  e_source_mail_identity_set_address(identity, address.c_str());
  e_source_mail_identity_set_name(identity, "Test User");
  return state_->commit(source.get());
}

std::string CalendarServer::addEvent(const std::string& calendar, const std::string& vevent) {
  ECalClient* client = state_->client(calendar);
  if (!client) return "";
  Ref<ICalComponent> component(i_cal_component_new_from_string(vevent.c_str()));
  if (!component) return "";
  gchar* uid = nullptr;
  GError* error = nullptr;
  const bool done = e_cal_client_create_object_sync(client, component.get(), E_CAL_OPERATION_FLAG_NONE, &uid,
                                                    nullptr, &error);
  g_clear_error(&error);
  std::string result = done && uid ? uid : "";
  g_free(uid);
  return result;
}

namespace {

// The components of these iCalendar texts in order, or null when one does not parse.
GSList* parseComponents(const std::vector<std::string>& vevents) {
  GSList* components = nullptr;
  for (const std::string& vevent : vevents) {
    ICalComponent* component = i_cal_component_new_from_string(vevent.c_str());
    if (!component) {
      g_slist_free_full(components, g_object_unref);
      return nullptr;
    }
    components = g_slist_prepend(components, component);
  }
  return g_slist_reverse(components);
}

}  // namespace

bool CalendarServer::addEvents(const std::string& calendar, const std::vector<std::string>& vevents) {
  ECalClient* client = state_->client(calendar);
  if (!client) return false;
  GSList* components = parseComponents(vevents);
  if (!components && !vevents.empty()) return false;
  GSList* uids = nullptr;
  GError* error = nullptr;
  const bool done =
      e_cal_client_create_objects_sync(client, components, E_CAL_OPERATION_FLAG_NONE, &uids, nullptr, &error);
  g_clear_error(&error);
  g_slist_free_full(uids, g_free);
  g_slist_free_full(components, g_object_unref);
  return done;
}

bool CalendarServer::modifyEvents(const std::string& calendar, const std::vector<std::string>& vevents) {
  ECalClient* client = state_->client(calendar);
  if (!client) return false;
  GSList* components = parseComponents(vevents);
  if (!components && !vevents.empty()) return false;
  GError* error = nullptr;
  const bool done = e_cal_client_modify_objects_sync(client, components, E_CAL_OBJ_MOD_ALL,
                                                     E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
  g_clear_error(&error);
  g_slist_free_full(components, g_object_unref);
  return done;
}

bool CalendarServer::modifyInstance(const std::string& calendar, const std::string& vevent) {
  ECalClient* client = state_->client(calendar);
  if (!client) return false;
  Ref<ICalComponent> component(i_cal_component_new_from_string(vevent.c_str()));
  if (!component) return false;
  GError* error = nullptr;
  const bool done = e_cal_client_modify_object_sync(client, component.get(), E_CAL_OBJ_MOD_THIS,
                                                    E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
  g_clear_error(&error);
  return done;
}

bool CalendarServer::removeInstance(const std::string& calendar, const std::string& uid,
                                    const std::string& rid) {
  ECalClient* client = state_->client(calendar);
  if (!client) return false;
  GError* error = nullptr;
  const bool done = e_cal_client_remove_object_sync(client, uid.c_str(), rid.c_str(), E_CAL_OBJ_MOD_THIS,
                                                    E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
  g_clear_error(&error);
  return done;
}

bool CalendarServer::addZone(const std::string& calendar, const std::string& location) {
  ECalClient* client = state_->client(calendar);
  ICalTimezone* zone = i_cal_timezone_get_builtin_timezone(location.c_str());
  if (!client || !zone) return false;
  GError* error = nullptr;
  const bool done = e_cal_client_add_timezone_sync(client, zone, nullptr, &error);
  g_clear_error(&error);
  return done;
}

bool CalendarServer::addZoneDefinition(const std::string& calendar, const std::string& vtimezone) {
  ECalClient* client = state_->client(calendar);
  if (!client) return false;
  Ref<ICalComponent> component(i_cal_component_new_from_string(vtimezone.c_str()));
  if (!component) return false;
  Ref<ICalTimezone> zone(i_cal_timezone_new());
  if (!i_cal_timezone_set_component(zone.get(), component.get())) return false;
  GError* error = nullptr;
  const bool done = e_cal_client_add_timezone_sync(client, zone.get(), nullptr, &error);
  g_clear_error(&error);
  return done;
}

std::string CalendarServer::zoneId(const std::string& location) {
  ICalTimezone* zone = i_cal_timezone_get_builtin_timezone(location.c_str());
  const char* id = zone ? i_cal_timezone_get_tzid(zone) : nullptr;
  return id ? id : location;
}

std::vector<int> CalendarServer::processes(const std::string& name) const {
  std::vector<int> found;
  const std::string entry = "HOME=" + home_.home().string();
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* item = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(item->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string comm;
    std::getline(std::ifstream("/proc/" + std::string(item->d_name) + "/comm"), comm);
    if (comm.rfind(name, 0) != 0) continue;
    std::ifstream environ("/proc/" + std::string(item->d_name) + "/environ", std::ios::binary);
    std::string variable;
    while (std::getline(environ, variable, '\0')) {
      if (variable == entry) {
        found.push_back(static_cast<int>(pid));
        break;
      }
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace testing_support
