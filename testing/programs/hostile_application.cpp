// A hostile application on the accessibility bus, for end-to-end tests of voxtrail: it
// registers with the AT-SPI registry as toolkits do (Socket.Embed) and shows one window of
// Meet documents, answering the reads in the ways a broken or malicious peer might. It runs
// until it is stopped.
//
//   hostile-application [--pages N] [--below M] [--owner NAME | --owner-of PID] [--private] [--reconnect MS
//   [--keep-open]]
//                       [--silent] [--late MS] [--wrong] [--random-roles] [--name-bytes N]
//                       [--name TEXT] [--depth N] [--children N] [--cycles] [--huge] [--tell]
//
// --pages      Meet documents in the window (1)
// --below      objects Collection.GetMatches answers for each document (3)
// --owner      the bus name those objects are given on (its own by default)
// --owner-of   the same, the bus name of the application of that process
// --private    offers a socket of its own (Application.GetApplicationBusAddress)
// --reconnect  leaves the bus every MS milliseconds and joins again as a new application
// --keep-open  keeps its end of the connections to its socket open when it leaves
// --silent     answers nothing
// --late       answers every call MS milliseconds late
// --wrong      answers every call with a body of the wrong type
// --random-roles  answers random role numbers
// --name-bytes    the names of the objects are this long
// --name       the name of the objects (a participant's display name)
// --depth      a chain this deep below the window, besides the documents
// --children   the window and each document claim this many children, and list as many as fit
// --cycles     objects list themselves and their parents among their children and matches
// --huge       GetMatches answers with more than 16 MB
// --tell       prints "walked PATH" for each GetMatches, and "stranger PATH MEMBER" for each
//              call on an object it never named
//
// It prints "ready NAME" (its bus name) on standard output each time it has joined.

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "testing/browser.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";

struct Options {
  long pages = 1;
  long below = 3;
  std::string owner;
  long ownerOf = 0;
  bool offersSocket = false;
  bool keepOpen = false;
  long reconnect = 0;
  bool silent = false;
  long late = 0;
  bool wrong = false;
  bool randomRoles = false;
  long nameBytes = 0;
  std::string name = "Alice Example";
  long depth = 0;
  long children = 0;
  bool cycles = false;
  bool huge = false;
  bool tell = false;
};

Options options;

// What the application is while it is on the bus.
struct Instance {
  GDBusConnection* bus = nullptr;
  GDBusServer* server = nullptr;
  std::string name;
  std::string socketDir;
  std::vector<GDBusConnection*> accepted;  // on the socket of its own
};
Instance current;
GMutex lock;

std::string ownName() {
  g_mutex_lock(&lock);
  std::string name = current.name;
  g_mutex_unlock(&lock);
  return name;
}

// The bus name of the objects below the documents.
std::string ownerName() {
  return options.owner.empty() ? ownName() : options.owner;
}

GVariant* single(GVariant* value) {
  return g_variant_new_tuple(&value, 1);
}

GVariant* refs(const std::string& bus, const std::vector<std::string>& paths) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(so)"));
  for (const std::string& path : paths) g_variant_builder_add(&list, "(so)", bus.c_str(), path.c_str());
  return g_variant_builder_end(&list);
}

// The paths: the root, "/w" the window, "/d<k>" the documents, "/d<k>/e<j>" their objects,
// "/c<i>" the chain.
long numberAfter(const std::string& path, const char* prefix) {
  if (path.rfind(prefix, 0) != 0) return -1;
  return std::strtol(path.c_str() + std::strlen(prefix), nullptr, 10);
}

uint32_t roleOf(const std::string& path) {
  if (options.randomRoles) {
    static thread_local std::mt19937 random(std::random_device{}());
    return static_cast<uint32_t>(random());
  }
  if (path == rootPath) return 75;                       // application
  if (path == "/w") return 23;                           // frame
  if (path.find("/e") != std::string::npos) return 116;  // static text
  if (path.rfind("/d", 0) == 0) return 95;               // document web
  return 39;                                             // panel
}

std::vector<std::string> childrenOf(const std::string& path) {
  std::vector<std::string> out;
  if (path == rootPath) return {"/w"};
  const bool window = path == "/w";
  if (window) {
    for (long k = 0; k < options.pages; ++k) out.push_back("/d" + std::to_string(k));
    if (options.depth > 0) out.push_back("/c0");
  }
  if (const long chain = numberAfter(path, "/c"); chain >= 0 && chain + 1 < options.depth)
    out.push_back("/c" + std::to_string(chain + 1));
  if (options.children > 0 &&
      (window || (path.rfind("/d", 0) == 0 && path.find("/e") == std::string::npos))) {
    const long listed = std::min<long>(options.children, 200000);
    for (long j = 0; j < listed; ++j) out.push_back(path + "/x" + std::to_string(j));
  }
  if (options.cycles) {
    out.push_back(path);
    out.push_back(rootPath);
  }
  return out;
}

std::string nameOf() {
  if (options.nameBytes > 0) return std::string(static_cast<size_t>(options.nameBytes), 'N');
  return options.name;
}

GVariant* properties(const std::string& path, const std::string& bus) {
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
  const bool object = path.find("/e") != std::string::npos;
  g_variant_builder_add(&all, "{sv}", "Name", g_variant_new_string(object ? nameOf().c_str() : "Meet"));
  g_variant_builder_add(&all, "{sv}", "Description", g_variant_new_string(""));
  std::string parent = "/w";
  if (object) parent = path.substr(0, path.find("/e"));
  if (options.cycles) parent = path;
  g_variant_builder_add(&all, "{sv}", "Parent", g_variant_new("(so)", bus.c_str(), parent.c_str()));
  const long count = options.children > 0 ? options.children : static_cast<long>(childrenOf(path).size());
  g_variant_builder_add(&all, "{sv}", "ChildCount", g_variant_new_int32(static_cast<int32_t>(count)));
  return g_variant_new("(a{sv})", &all);
}

GVariant* matches(const std::string& path, const std::string& bus) {
  std::vector<std::string> below;
  const long count = options.huge ? 400000 : options.below;
  const std::string padding = options.huge ? std::string(24, 'p') : std::string();
  below.reserve(static_cast<size_t>(count) + 2);
  for (long j = 0; j < count; ++j) below.push_back(path + "/e" + std::to_string(j) + padding);
  if (options.cycles) {
    below.push_back(path);
    below.push_back(below.front());
  }
  return single(refs(bus, below));
}

// Whether the application itself names the object at `path`.
bool holds(const std::string& path) {
  if (path == rootPath || path == "/w" || path == "/") return true;  // "/" for Peer.Ping
  if (const long chain = numberAfter(path, "/c"); chain >= 0) return chain < options.depth;
  if (options.children > 0 && path.find("/x") != std::string::npos) return true;
  const long page = numberAfter(path, "/d");
  if (page < 0 || page >= options.pages) return false;
  const size_t object = path.find("/e");
  if (object == std::string::npos) return path == "/d" + std::to_string(page);
  const long below = numberAfter(path.substr(object), "/e");
  return path.substr(0, object) == "/d" + std::to_string(page) && below >= 0 && below < options.below;
}

GVariant* answer(const std::string& path, const std::string& interface, const std::string& method,
                 GDBusMessage* call, bool& known) {
  known = true;
  const std::string own = ownName();
  if (options.wrong) return g_variant_new("(s)", "wrong");
  if (method == "Ping" || method == "Embedded") return nullptr;
  if (method == "GetRole") return g_variant_new("(u)", roleOf(path));
  if (method == "GetChildren") return single(refs(own, childrenOf(path)));
  if (method == "GetAll") return properties(path, own);
  if (method == "GetAttributes") return g_variant_new_parsed("(@a{ss} {'class': 'hostile'},)");
  if (method == "GetExtents") return g_variant_new("((iiii))", 0, 0, 100, 20);
  if (method == "GetMatches") return matches(path, ownerName());
  if (method == "GetAttributeValue") return g_variant_new("(s)", "https://meet.google.com/abc-defg-hij");
  if (method == "GetApplicationBusAddress") {
    g_mutex_lock(&lock);
    std::string address = current.server ? g_dbus_server_get_client_address(current.server) : "";
    g_mutex_unlock(&lock);
    return g_variant_new("(s)", address.c_str());
  }
  if (method == "Get" && interface == "org.freedesktop.DBus.Properties") {
    GVariant* body = g_dbus_message_get_body(call);
    const gchar* property = "";
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)")))
      g_variant_get(body, "(&s&s)", nullptr, &property);
    if (std::strcmp(property, "ToolkitName") == 0)
      return g_variant_new("(v)", g_variant_new_string("hostile"));
    if (std::strcmp(property, "Name") == 0) return g_variant_new("(v)", g_variant_new_string("Meet"));
    if (std::strcmp(property, "ChildCount") == 0) return g_variant_new("(v)", g_variant_new_int32(1));
  }
  known = false;
  return nullptr;
}

GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  if (options.silent) {
    g_object_unref(message);
    return nullptr;
  }
  if (options.late > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.late));
  const char* path = g_dbus_message_get_path(message);
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  if (options.tell && path) {
    if (member && std::strcmp(member, "GetMatches") == 0) std::printf("walked %s\n", path);
    if (!holds(path)) std::printf("stranger %s %s\n", path, member ? member : "");
    std::fflush(stdout);
  }
  bool known = false;
  GVariant* body = answer(path ? path : "", interface ? interface : "", member ? member : "", message, known);
  GDBusMessage* reply = known ? g_dbus_message_new_method_reply(message)
                              : g_dbus_message_new_method_error(
                                    message, "org.freedesktop.DBus.Error.UnknownMethod", "not here");
  if (body) g_dbus_message_set_body(reply, body);
  g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  g_object_unref(message);
  return nullptr;
}

gboolean accepted(GDBusServer*, GDBusConnection* connection, gpointer) {
  g_object_ref(connection);  // kept until the instance leaves
  g_dbus_connection_add_filter(connection, filter, nullptr, nullptr);
  g_mutex_lock(&lock);
  current.accepted.push_back(connection);
  g_mutex_unlock(&lock);
  return TRUE;
}

// The bus name of the application on the registry whose process is `pid`; empty when none is.
std::string applicationOf(GDBusConnection* bus, long pid) {
  std::string found;
  GVariant* listed = g_dbus_connection_call_sync(
      bus, "org.a11y.atspi.Registry", rootPath, "org.a11y.atspi.Accessible", "GetChildren", nullptr,
      G_VARIANT_TYPE("(a(so))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!listed) return found;
  GVariantIter* apps = nullptr;
  g_variant_get(listed, "(a(so))", &apps);
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  while (found.empty() && g_variant_iter_next(apps, "(&s&o)", &name, &path)) {
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!owner) continue;
    guint32 process = 0;
    g_variant_get(owner, "(u)", &process);
    if (process == pid) found = name;
    g_variant_unref(owner);
  }
  g_variant_iter_free(apps);
  g_variant_unref(listed);
  return found;
}

bool join() {
  GDBusConnection* bus = testing_support::accessibilityBusConnection(5000ms);
  if (!bus) return false;
  if (options.ownerOf > 0 && options.owner.empty()) {
    options.owner = applicationOf(bus, options.ownerOf);
    if (options.owner.empty()) return false;
  }
  Instance made;
  made.bus = bus;
  made.name = g_dbus_connection_get_unique_name(bus);
  if (options.offersSocket) {
    // In the test's own runtime folder, which goes with the test's home.
    std::string pattern = std::string(g_get_user_runtime_dir()) + "/hostile-XXXXXX";
    if (const char* dir = g_mkdtemp(pattern.data())) {
      made.socketDir = dir;
      const std::string address = "unix:path=" + made.socketDir + "/socket";
      gchar* guid = g_dbus_generate_guid();
      made.server =
          g_dbus_server_new_sync(address.c_str(), G_DBUS_SERVER_FLAGS_NONE, guid, nullptr, nullptr, nullptr);
      g_free(guid);
      if (made.server) {
        g_signal_connect(made.server, "new-connection", G_CALLBACK(accepted), nullptr);
        g_dbus_server_start(made.server);
      }
    }
  }
  g_mutex_lock(&lock);
  current = made;
  g_mutex_unlock(&lock);
  g_dbus_connection_add_filter(bus, filter, nullptr, nullptr);
  GVariant* embedded =
      g_dbus_connection_call_sync(bus, "org.a11y.atspi.Registry", rootPath, "org.a11y.atspi.Socket", "Embed",
                                  g_variant_new("((so))", made.name.c_str(), rootPath), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (embedded) g_variant_unref(embedded);
  std::printf("ready %s\n", made.name.c_str());
  std::fflush(stdout);
  return embedded != nullptr;
}

void leave() {
  g_mutex_lock(&lock);
  Instance gone = current;
  current = Instance{};
  g_mutex_unlock(&lock);
  if (gone.server) {
    g_dbus_server_stop(gone.server);
    g_object_unref(gone.server);
  }
  // Its end of every connection is closed, as an exiting browser's is.
  for (GDBusConnection* connection : gone.accepted) {
    if (options.keepOpen) continue;  // it lingers
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  if (!gone.socketDir.empty()) {
    std::remove((gone.socketDir + "/socket").c_str());
    rmdir(gone.socketDir.c_str());
  }
  if (gone.bus) {
    g_dbus_connection_close_sync(gone.bus, nullptr, nullptr);
    g_object_unref(gone.bus);
  }
}

bool parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    auto number = [&](long& into) {
      if (!hasValue) return false;
      into = std::strtol(argv[++i], nullptr, 10);
      return true;
    };
    if (arg == "--pages"        ? number(options.pages)
        : arg == "--below"      ? number(options.below)
        : arg == "--reconnect"  ? number(options.reconnect)
        : arg == "--late"       ? number(options.late)
        : arg == "--name-bytes" ? number(options.nameBytes)
        : arg == "--depth"      ? number(options.depth)
        : arg == "--children"   ? number(options.children)
        : arg == "--owner-of"   ? number(options.ownerOf)
                                : false)
      continue;
    if ((arg == "--owner" || arg == "--name") && hasValue) {
      (arg == "--owner" ? options.owner : options.name) = argv[++i];
      continue;
    }
    if (arg == "--private")
      options.offersSocket = true;
    else if (arg == "--keep-open")
      options.keepOpen = true;
    else if (arg == "--silent")
      options.silent = true;
    else if (arg == "--wrong")
      options.wrong = true;
    else if (arg == "--random-roles")
      options.randomRoles = true;
    else if (arg == "--cycles")
      options.cycles = true;
    else if (arg == "--huge")
      options.huge = true;
    else if (arg == "--tell")
      options.tell = true;
    else
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!parse(argc, argv)) {
    std::fprintf(stderr, "hostile-application: unknown argument\n");
    return 2;
  }
  if (!join()) {
    std::fprintf(stderr, "hostile-application: could not join the accessibility bus\n");
    return 1;
  }
  // The socket of its own hands its connections on through the main loop.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  if (options.reconnect > 0) {
    g_timeout_add(
        static_cast<guint>(options.reconnect),
        [](gpointer) -> gboolean {
          leave();
          join();
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
  g_main_loop_run(loop);
  return 0;
}
