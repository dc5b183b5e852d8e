// Shows a fixture page in Firefox ESR on a private desktop and prints, for each document web
// object on the accessibility bus, what AT-SPI gives of it and its descendants, read one
// blocking call at a time (role, name, attributes, states, extents, text, children): the raw
// tree the back end has to turn into nodes. For the one studying how Firefox shows a page.
//
//   firefox_tree_dump [fixture [fragment-extra...]]   e.g. meet/call.html state=grid

#include <gio/gio.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "testing/browser.h"
#include "testing/process.h"

namespace {

using namespace std::chrono_literals;

GVariant* callSync(GDBusConnection* bus, const std::string& name, const std::string& path,
                   const char* interface, const char* method, GVariant* args, const char* type) {
  return g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, args,
                                     type ? G_VARIANT_TYPE(type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
                                     nullptr, nullptr);
}

std::string escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '"')
      out += "\\\"";
    else
      out.push_back(static_cast<char>(c));
  }
  // U+FFFC, where a child object stands in the parent's text
  size_t at;
  while ((at = out.find("\xEF\xBF\xBC")) != std::string::npos) out.replace(at, 3, "{*}");
  return out;
}

void dump(GDBusConnection* bus, const std::string& name, const std::string& path, int depth) {
  if (depth > 40) return;
  std::string line(static_cast<size_t>(depth) * 2, ' ');
  if (GVariant* r = callSync(bus, name, path, "org.a11y.atspi.Accessible", "GetRoleName", nullptr, "(s)")) {
    const gchar* role;
    g_variant_get(r, "(&s)", &role);
    line += role;
    g_variant_unref(r);
  }
  if (GVariant* r = callSync(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)")) {
    GVariant* v;
    g_variant_get(r, "(v)", &v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
      const std::string n = g_variant_get_string(v, nullptr);
      if (!n.empty()) line += " name=\"" + escaped(n) + "\"";
    }
    g_variant_unref(v);
    g_variant_unref(r);
  }
  if (GVariant* r =
          callSync(bus, name, path, "org.a11y.atspi.Accessible", "GetAttributes", nullptr, "(a{ss})")) {
    GVariantIter* it;
    const gchar *k, *v;
    g_variant_get(r, "(a{ss})", &it);
    std::string attrs;
    while (g_variant_iter_next(it, "{&s&s}", &k, &v)) {
      const std::string key = k;
      if (key == "class" || key == "id" || key == "tag" || key == "explicit-name" || key == "display" ||
          key == "name-from" || key == "formatting")
        attrs += " " + key + "=\"" + escaped(v) + "\"";
    }
    g_variant_iter_free(it);
    line += attrs;
    g_variant_unref(r);
  }
  if (GVariant* r = callSync(bus, name, path, "org.a11y.atspi.Component", "GetExtents",
                             g_variant_new("(u)", 0u), "((iiii))")) {
    int x, y, w, h;
    g_variant_get(r, "((iiii))", &x, &y, &w, &h);
    line += " @" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "x" +
            std::to_string(h);
    g_variant_unref(r);
  }
  if (GVariant* r = callSync(bus, name, path, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)")) {
    GVariantIter* it;
    g_variant_get(r, "(au)", &it);
    guint32 words[2] = {0, 0};
    guint32 word;
    for (int i = 0; i < 2 && g_variant_iter_next(it, "u", &word); ++i) words[i] = word;
    g_variant_iter_free(it);
    // showing 25, visible 30
    line += std::string(words[0] & (1u << 25) ? " showing" : "") + (words[0] & (1u << 30) ? " visible" : "");
    g_variant_unref(r);
  }
  if (GVariant* r =
          callSync(bus, name, path, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)")) {
    const gchar* text;
    g_variant_get(r, "(&s)", &text);
    if (*text) line += " text=\"" + escaped(text) + "\"";
    g_variant_unref(r);
  }
  std::cout << line << "\n";
  if (GVariant* r =
          callSync(bus, name, path, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))")) {
    GVariantIter* it;
    const gchar *n, *p;
    g_variant_get(r, "(a(so))", &it);
    std::vector<std::pair<std::string, std::string>> kids;
    while (g_variant_iter_next(it, "(&s&o)", &n, &p)) kids.emplace_back(n, p);
    g_variant_iter_free(it);
    g_variant_unref(r);
    for (const auto& [kn, kp] : kids) dump(bus, kn, kp, depth + 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::BrowserOptions options;
  options.kind = testing_support::BrowserKind::firefox;
  testing_support::BrowserDesktop desktop(options);
  if (desktop.unavailable()) {
    std::cerr << *desktop.unavailable() << "\n";
    return 1;
  }
  testing_support::CallPage page;
  if (argc > 1) page.fixture = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string extra = argv[i];
    const size_t eq = extra.find('=');
    page.extra.emplace_back(extra.substr(0, eq), eq == std::string::npos ? "" : extra.substr(eq + 1));
  }
  if (!desktop.openCall(page)) {
    std::cerr << "the page did not open\n" << desktop.browser().log();
    return 1;
  }
  desktop.environment().applyToThisProcess();
  GDBusConnection* bus = testing_support::accessibilityBusConnection(5s);
  if (!bus) return 1;
  std::this_thread::sleep_for(2s);
  for (int round = 0; round < 2; ++round) {
    // The first look only wakes the objects up (their first values come a moment later).
    std::cout << "=== look " << round << "\n";
    GVariant* r = callSync(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                           "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
    if (!r) return 1;
    GVariantIter* it;
    const gchar *n, *p;
    g_variant_get(r, "(a(so))", &it);
    while (g_variant_iter_next(it, "(&s&o)", &n, &p)) dump(bus, n, p, 0);
    g_variant_iter_free(it);
    g_variant_unref(r);
    std::this_thread::sleep_for(1s);
  }
  g_object_unref(bus);
  return 0;
}
