#include "testing/accessibility_probe.h"

#include <gio/gio.h>

#include <sstream>

namespace testing_support {
namespace {

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";

}  // namespace

std::vector<const AccessibleObject*> AccessibleObject::all() const {
  std::vector<const AccessibleObject*> found;
  std::vector<const AccessibleObject*> stack{this};
  while (!stack.empty()) {
    const AccessibleObject* object = stack.back();
    stack.pop_back();
    found.push_back(object);
    for (auto child = object->children.rbegin(); child != object->children.rend(); ++child)
      stack.push_back(&*child);
  }
  return found;
}

std::vector<std::string> AccessibleObject::classes() const {
  std::vector<std::string> found;
  const auto it = attributes.find("class");
  if (it == attributes.end()) return found;
  std::istringstream in(it->second);
  for (std::string word; in >> word;) found.push_back(word);
  return found;
}

AccessibilityProbe::AccessibilityProbe(const std::string& address, std::chrono::milliseconds callTimeout)
    : timeout_(static_cast<int>(callTimeout.count())) {
  GError* error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
}

AccessibilityProbe::~AccessibilityProbe() {
  if (connection_) g_object_unref(connection_);
}

std::optional<std::string> AccessibilityProbe::text(const std::string& bus, const std::string& path,
                                                    const char* interface, const char* method) const {
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, bus.c_str(), path.c_str(), interface, method, nullptr,
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeout_, nullptr, nullptr);
  if (!reply) return std::nullopt;
  const gchar* value = nullptr;
  g_variant_get(reply, "(&s)", &value);
  std::string result = value ? value : "";
  g_variant_unref(reply);
  return result;
}

void AccessibilityProbe::fill(AccessibleObject& object, int depth) const {
  object.role = text(object.bus, object.path, accessibleInterface, "GetRoleName").value_or("");
  GVariant* name = g_dbus_connection_call_sync(
      connection_, object.bus.c_str(), object.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", accessibleInterface, "Name"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      timeout_, nullptr, nullptr);
  if (name) {
    GVariant* inner = nullptr;
    g_variant_get(name, "(v)", &inner);
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING))
      object.name = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(name);
  }
  GVariant* attributes = g_dbus_connection_call_sync(
      connection_, object.bus.c_str(), object.path.c_str(), accessibleInterface, "GetAttributes", nullptr,
      G_VARIANT_TYPE("(a{ss})"), G_DBUS_CALL_FLAGS_NONE, timeout_, nullptr, nullptr);
  if (attributes) {
    GVariantIter* iter = nullptr;
    g_variant_get(attributes, "(a{ss})", &iter);
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    while (g_variant_iter_loop(iter, "{&s&s}", &key, &value)) object.attributes[key] = value;
    g_variant_iter_free(iter);
    g_variant_unref(attributes);
  }
  if (depth <= 0) return;
  GVariant* children = g_dbus_connection_call_sync(
      connection_, object.bus.c_str(), object.path.c_str(), accessibleInterface, "GetChildren", nullptr,
      G_VARIANT_TYPE("(a(so))"), G_DBUS_CALL_FLAGS_NONE, timeout_, nullptr, nullptr);
  if (!children) return;
  GVariantIter* iter = nullptr;
  g_variant_get(children, "(a(so))", &iter);
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  std::vector<std::pair<std::string, std::string>> found;
  while (g_variant_iter_loop(iter, "(&s&o)", &bus, &path)) found.emplace_back(bus, path);
  g_variant_iter_free(iter);
  g_variant_unref(children);
  for (auto& [childBus, childPath] : found) {
    AccessibleObject child;
    child.bus = childBus;
    child.path = childPath;
    fill(child, depth - 1);
    object.children.push_back(std::move(child));
  }
}

std::vector<AccessibleObject> AccessibilityProbe::applications() const {
  std::vector<AccessibleObject> found;
  if (!connection_) return found;
  const AccessibleObject registry = tree("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", 1);
  for (const AccessibleObject& application : registry.children) {
    AccessibleObject copy = application;
    copy.children.clear();
    found.push_back(std::move(copy));
  }
  return found;
}

AccessibleObject AccessibilityProbe::tree(const std::string& bus, const std::string& path, int depth) const {
  AccessibleObject root;
  root.bus = bus;
  root.path = path;
  if (connection_) fill(root, depth);
  return root;
}

std::vector<AccessibleObject> AccessibilityProbe::applicationTrees(const std::string& name, int depth) const {
  std::vector<AccessibleObject> found;
  for (const AccessibleObject& application : applications())
    if (application.name == name) found.push_back(tree(application.bus, application.path, depth));
  return found;
}

std::vector<const AccessibleObject*> documents(const AccessibleObject& root) {
  std::vector<const AccessibleObject*> found;
  for (const AccessibleObject* object : root.all())
    if (object->role == "document web") found.push_back(object);
  return found;
}

}  // namespace testing_support
