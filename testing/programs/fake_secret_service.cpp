// A Secret Service that misbehaves on purpose, for end-to-end tests of kavri-keychain: it owns
// org.freedesktop.secrets on the session bus of its environment and answers as its mode says.
//
//   fake_secret_service MODE LOG
//
// Modes:
//   ours       one item of ours (service Kavri, account app), which deletes itself at once
//   prompt     our item, whose Delete answers with a prompt that never completes
//   foreign    the search gives another program's item, in another collection
//   our-service  the search gives an item of service Kavri and account root
//   our-account  the search gives an item of another service and account app
//   mixed      the search gives those three items and then ours
//   noisy      the search fails with megabytes of text, new lines and terminal escapes
//   hang       the search is never answered
//   hang-delete our item, whose Delete is never answered
//
// Every method call is written to LOG as "Interface.Method /object/path", one a line, flushed
// at once; "ready" follows once the name is owned. The process runs until it is stopped.

#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const introspection = R"xml(
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/>
      <arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/>
      <arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/>
      <arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="Unlock">
      <arg name="objects" type="ao" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/>
      <arg name="prompt" type="o" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg name="items" type="ao" direction="in"/>
      <arg name="session" type="o" direction="in"/>
      <arg name="secrets" type="a{o(oayays)}" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="Delete">
      <arg name="Prompt" type="o" direction="out"/>
    </method>
    <method name="GetSecret">
      <arg name="session" type="o" direction="in"/>
      <arg name="secret" type="(oayays)" direction="out"/>
    </method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt">
      <arg name="window-id" type="s" direction="in"/>
    </method>
    <method name="Dismiss"/>
    <signal name="Completed">
      <arg name="dismissed" type="b"/>
      <arg name="result" type="v"/>
    </signal>
  </interface>
  <interface name="org.freedesktop.Secret.Session">
    <method name="Close"/>
  </interface>
</node>
)xml";

constexpr const char* servicePath = "/org/freedesktop/secrets";
constexpr const char* sessionPath = "/org/freedesktop/secrets/session/s1";
constexpr const char* promptPath = "/org/freedesktop/secrets/prompt/p1";
constexpr const char* ourPath = "/org/freedesktop/secrets/collection/login/1";
constexpr const char* foreignPath = "/org/freedesktop/secrets/collection/other/7";
constexpr const char* ourServicePath = "/org/freedesktop/secrets/collection/other/8";
constexpr const char* ourAccountPath = "/org/freedesktop/secrets/collection/other/9";

struct Item {
  std::string label;
  std::map<std::string, std::string> attributes;
  std::string secret;
};

std::string mode;
FILE* logFile = nullptr;
std::map<std::string, Item> items;
// Calls that are never answered stay here, so that nothing answers them for us.
std::vector<GDBusMethodInvocation*> unanswered;

void note(const std::string& line) {
  std::fputs((line + "\n").c_str(), logFile);
  std::fflush(logFile);
}

GVariant* paths(const std::vector<std::string>& list) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("ao"));
  for (const std::string& path : list) g_variant_builder_add(&builder, "o", path.c_str());
  return g_variant_builder_end(&builder);
}

// Megabytes of text that would forge a second line of the program's and move the cursor.
std::string noisyText() {
  std::string text = "the keyring broke\nkavri-keychain: forged line \x1b[2J\x1b]0;title\x07 ";
  while (text.size() < 4u << 20) text += "more noise \r\n\x1b[31m";
  return text;
}

void onCall(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = std::string(interface) + "." + method;
  note(name + " " + path);
  if (name == "org.freedesktop.Secret.Service.OpenSession") {
    const gchar* algorithm = nullptr;
    GVariant* input = nullptr;
    g_variant_get(parameters, "(&sv)", &algorithm, &input);
    g_variant_unref(input);
    if (std::strcmp(algorithm, "plain") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                 "only plain");
      return;
    }
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(vo)", g_variant_new_string(""), sessionPath));
  } else if (name == "org.freedesktop.Secret.Service.SearchItems") {
    if (mode == "hang") {
      unanswered.push_back(invocation);
      return;
    }
    if (mode == "noisy") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 noisyText().c_str());
      return;
    }
    std::vector<std::string> found;
    if (mode == "foreign" || mode == "mixed") found.push_back(foreignPath);
    if (mode == "our-service" || mode == "mixed") found.push_back(ourServicePath);
    if (mode == "our-account" || mode == "mixed") found.push_back(ourAccountPath);
    if (mode != "foreign" && mode != "our-service" && mode != "our-account") found.push_back(ourPath);
    GVariant* both[] = {paths(found), paths({})};
    g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(both, 2));
  } else if (name == "org.freedesktop.Secret.Item.GetSecret") {
    const Item& item = items.at(path);
    GVariant* value =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, item.secret.data(), item.secret.size(), 1);
    GVariant* none = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("((o@ay@ays))", sessionPath, none, value, "text/plain"));
  } else if (name == "org.freedesktop.Secret.Item.Delete") {
    if (mode == "hang-delete") {
      unanswered.push_back(invocation);
      return;
    }
    if (mode == "prompt") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", promptPath));
      return;
    }
    note(std::string("deleted ") + path);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/"));
  } else if (name == "org.freedesktop.Secret.Prompt.Prompt") {
    // Shown, as far as the caller knows, and never completed.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "org.freedesktop.Secret.Prompt.Dismiss" ||
             name == "org.freedesktop.Secret.Session.Close") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                               "not in this fake");
  }
}

GVariant* onProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* property,
                     GError** error, gpointer) {
  const std::string name = property;
  if (name == "Collections")
    return paths({"/org/freedesktop/secrets/collection/login", "/org/freedesktop/secrets/collection/other"});
  auto found = items.find(path);
  if (found == items.end()) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "no such item");
    return nullptr;
  }
  const Item& item = found->second;
  if (name == "Locked") return g_variant_new_boolean(FALSE);
  if (name == "Label") return g_variant_new_string(item.label.c_str());
  if (name == "Created" || name == "Modified") return g_variant_new_uint64(0);
  if (name == "Attributes") {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [key, value] : item.attributes)
      g_variant_builder_add(&builder, "{ss}", key.c_str(), value.c_str());
    return g_variant_builder_end(&builder);
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
  return nullptr;
}

void onBus(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* node = static_cast<GDBusNodeInfo*>(data);
  static const GDBusInterfaceVTable vtable = {onCall, onProperty, nullptr, {}};
  const auto add = [&](const char* path, const char* interface) {
    GError* error = nullptr;
    if (!g_dbus_connection_register_object(connection, path,
                                           g_dbus_node_info_lookup_interface(node, interface), &vtable,
                                           nullptr, nullptr, &error)) {
      note(std::string("cannot register ") + path + ": " + error->message);
      g_error_free(error);
    }
  };
  add(servicePath, "org.freedesktop.Secret.Service");
  add(sessionPath, "org.freedesktop.Secret.Session");
  add(promptPath, "org.freedesktop.Secret.Prompt");
  for (const auto& [path, item] : items) add(path.c_str(), "org.freedesktop.Secret.Item");
}

void onName(GDBusConnection*, const gchar*, gpointer) {
  note("ready");
}

void onLost(GDBusConnection*, const gchar*, gpointer) {
  note("name lost");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fake_secret_service MODE LOG\n");
    return 2;
  }
  mode = argv[1];
  logFile = std::fopen(argv[2], "a");
  if (!logFile) return 1;
  items[ourPath] = Item{"ours", {{"service", "Kavri"}, {"account", "app"}}, "our-secret"};
  items[foreignPath] =
      Item{"theirs", {{"service", "OtherProgram"}, {"account", "root-password"}}, "root-secret"};
  // Each half of our own pair, beside another program's half.
  items[ourServicePath] = Item{"theirs", {{"service", "Kavri"}, {"account", "root"}}, "root-secret"};
  items[ourAccountPath] = Item{"theirs", {{"service", "OtherProgram"}, {"account", "app"}}, "their-secret"};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_NONE, onBus, onName,
                 onLost, node, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
