#include "testing/browser.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/wait_until.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool allDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Percent-encodes everything but the unreserved characters, so that a text survives as one
// piece of an address, and the browser keeps it as written.
std::string percentEncoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

std::string lastLines(const std::string& text, size_t count = 15) {
  const std::vector<std::string> all = lines(text);
  std::string out;
  for (size_t i = all.size() > count ? all.size() - count : 0; i < all.size(); ++i) out += all[i] + "\n";
  return out;
}

// One HTTP/1.1 exchange with a server on 127.0.0.1; the body, or absent. Each step of the
// exchange is bounded by `timeout`.
std::optional<std::string> httpExchange(uint16_t port, const std::string& method, const std::string& target,
                                        std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = method + " " + target +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[16384];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        response.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  const size_t body = response.find("\r\n\r\n");
  if (response.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos) return std::nullopt;
  return response.substr(body + 4);
}

}  // namespace

VirtualScreen::VirtualScreen(PrivateHome& home, int width, int height) {
  if (!findOnPath("Xvfb", home.environment().get("PATH").value_or(""))) {
    unavailable_ = "Xvfb is not installed (Debian package xvfb)";
    missing_ = true;
    return;
  }
  const fs::path log = home.root() / "xvfb.log";
  // -displayfd 1 writes the number of the display it took, once it accepts clients, to its
  // standard output: the log file.
  server_ = Service::start(
      {"Xvfb", "-displayfd", "1", "-screen", "0",
       std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"},
      home.environment(), log);
  std::string number;
  waitUntil(
      [&] {
        for (const std::string& line : lines(readFile(log)))
          if (allDigits(line)) number = line;
        return !number.empty() || !server_.running();
      },
      20s);
  if (number.empty()) {
    unavailable_ = std::string("Xvfb did not start ") + (server_.running() ? "within 20 s" : "(it ended)") +
                   ": " + lastLines(readFile(log));
    server_.stop();
    return;
  }
  display_ = ":" + number;
  home.environment().set("DISPLAY", display_);
}

bool VirtualScreen::screenshot(const fs::path& png, const Environment& environment) const {
  RunOptions options;
  options.environment = environment;
  options.environment->set("DISPLAY", display_);
  options.timeout = 20s;
  const auto import = findOnPath("import", environment.get("PATH").value_or(""));
  if (!import) return false;
  const RunResult result = run({import->string(), "-window", "root", png.string()}, options);
  return result.status == 0 && fs::exists(png);
}

GDBusConnection* accessibilityBusConnection(std::chrono::milliseconds timeout) {
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  GDBusConnection* bus =
      session ? g_dbus_connection_new_for_address_sync(session, flags, nullptr, nullptr, nullptr) : nullptr;
  if (!bus) return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return nullptr;
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  GDBusConnection* accessibility =
      g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
  g_variant_unref(reply);
  return accessibility;
}

AccessibilityBus::AccessibilityBus(const PrivateBus& bus, std::chrono::milliseconds timeout) {
  if (bus.unavailable()) {
    unavailable_ = *bus.unavailable();
    missing_ = bus.missing();
    return;
  }
  if (!fs::exists("/usr/share/dbus-1/services/org.a11y.Bus.service")) {
    unavailable_ = "the accessibility bus is not installed (Debian package at-spi2-core)";
    missing_ = true;
    return;
  }
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) {
    unavailable_ =
        std::string("cannot reach the session bus: ") + (error ? error->message : "?") + "\n" + bus.log();
    g_clear_error(&error);
    return;
  }
  const int limit = static_cast<int>(timeout.count());
  // Setting the property starts the launcher (bus activation), which starts the accessibility
  // bus and its registry.
  GVariant* set = g_dbus_connection_call_sync(
      connection, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, limit, nullptr, &error);
  if (set) {
    g_variant_unref(set);
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, limit, nullptr, &error);
    if (reply) {
      const gchar* address = nullptr;
      g_variant_get(reply, "(&s)", &address);
      address_ = address ? address : "";
      g_variant_unref(reply);
    }
  }
  if (address_.empty()) {
    unavailable_ = std::string("the accessibility bus did not start (at-spi2-core): ") +
                   (error ? error->message : "no address") + "\n" + bus.log();
  }
  g_clear_error(&error);
  g_object_unref(connection);
}

HttpsServer::HttpsServer(PrivateHome& home, fs::path folder, const std::string& host)
    : folder_(std::move(folder)) {
  const auto openssl = findOnPath("openssl", home.environment().get("PATH").value_or(""));
  if (!openssl) {
    unavailable_ = "openssl is not installed (Debian package openssl)";
    missing_ = true;
    return;
  }
  fs::create_directories(folder_);
  const fs::path key = home.root() / "server-key.pem", certificate = home.root() / "server-cert.pem";
  RunOptions options;
  options.environment = home.environment();
  options.timeout = 30s;
  const RunResult made =
      run({openssl->string(), "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
           "-nodes", "-keyout", key.string(), "-out", certificate.string(), "-days", "2", "-subj",
           "/CN=" + host, "-addext", "subjectAltName=DNS:" + host},
          options);
  if (made.status != 0) {
    unavailable_ = "openssl could not make a certificate: " + made.err;
    return;
  }
  // -WWW serves files relative to the working folder; port 0 takes a free port, which the
  // server writes to its log ("ACCEPT 127.0.0.1:PORT").
  const fs::path log = home.root() / "https.log";
  server_ = Service::start({"/bin/sh", "-c",
                            "cd \"$0\" && exec \"$1\" s_server -WWW -accept 127.0.0.1:0 "
                            "-cert \"$2\" -key \"$3\"",
                            folder_.string(), openssl->string(), certificate.string(), key.string()},
                           home.environment(), log);
  waitUntil(
      [&] {
        for (const std::string& line : lines(readFile(log))) {
          const std::string prefix = "ACCEPT 127.0.0.1:";
          if (line.rfind(prefix, 0) == 0 && allDigits(line.substr(prefix.size())))
            port_ = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
        }
        return port_ != 0 || !server_.running();
      },
      10s);
  if (port_ == 0) {
    unavailable_ = std::string("the HTTPS server did not start ") +
                   (server_.running() ? "within 10 s" : "(it ended)") + ": " + lastLines(readFile(log));
    server_.stop();
  }
}

Browser::Browser(PrivateHome& home, const BrowserOptions& options, const std::string& firstUrl) {
  const std::string program = chromiumProgram();
  if (::access(program.c_str(), X_OK) != 0) {
    unavailable_ = program + " is not installed (Debian package chromium)";
    missing_ = true;
    return;
  }
  const fs::path profile = home.root() / "chromium-profile";
  fs::create_directories(profile);
  std::vector<std::string> argv{program};
  // As root the browser's sandbox cannot start; everywhere else it stays on.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  std::string rules = "MAP * ~NOTFOUND, EXCLUDE 127.0.0.1";
  if (!options.mappedHost.empty())
    rules = "MAP " + options.mappedHost + " 127.0.0.1:" + std::to_string(options.mappedPort) + ", " + rules;
  for (const char* flag :
       {"--disable-gpu", "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--disable-quic", "--disable-default-apps",
        "--disable-extensions",
        "--disable-features=Translate,MediaRouter,OptimizationHints,AutofillServerCommunication",
        "--disable-renderer-backgrounding", "--disable-dev-shm-usage", "--password-store=basic",
        "--ozone-platform=x11", "--lang=en-US", "--ignore-certificate-errors",
        "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0", "--window-position=0,0"})
    argv.push_back(flag);
  argv.push_back("--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height));
  argv.push_back("--user-data-dir=" + profile.string());
  argv.push_back("--host-resolver-rules=" + rules);
  if (options.fakeMedia) {
    argv.push_back("--use-fake-ui-for-media-stream");
    argv.push_back("--use-fake-device-for-media-stream");
  }
  argv.insert(argv.end(), options.extraFlags.begin(), options.extraFlags.end());
  argv.push_back(firstUrl);

  Environment environment = home.environment();
  // The browser joins the accessibility bus only when accessibility is on as it starts.
  if (options.accessibility) environment.set("ACCESSIBILITY_ENABLED", "1");
  process_ = Service::start(argv, environment, home.root() / "chromium.log");
  if (!process_.started()) {
    unavailable_ = "chromium cannot be started: " + process_.log();
    return;
  }
  // The DevTools endpoint writes its port to the profile once it listens.
  const fs::path portFile = profile / "DevToolsActivePort";
  waitUntil(
      [&] {
        const std::vector<std::string> written = lines(readFile(portFile));
        if (!written.empty() && allDigits(written[0]))
          devtoolsPort_ = static_cast<uint16_t>(std::stoi(written[0]));
        return devtoolsPort_ != 0 || !process_.running();
      },
      60s, 50ms);
  if (devtoolsPort_ == 0) {
    const std::optional<int> ended = process_.status();
    unavailable_ = "chromium did not start (" +
                   (ended ? "it ended with status " + std::to_string(*ended)
                          : std::string("no DevTools port within 60 s")) +
                   "): " + lastLines(process_.log());
    process_.stop();
  }
}

std::optional<std::string> Browser::request(const std::string& method, const std::string& target) const {
  if (devtoolsPort_ == 0) return std::nullopt;
  return httpExchange(devtoolsPort_, method, target, 5s);
}

std::vector<BrowserTab> Browser::tabs() const {
  std::vector<BrowserTab> found;
  const auto body = request("GET", "/json/list");
  if (!body) return found;
  const nlohmann::json list = nlohmann::json::parse(*body, nullptr, false);
  if (!list.is_array()) return found;
  for (const auto& item : list) {
    if (!item.is_object() || item.value("type", "") != "page") continue;
    found.push_back({item.value("id", ""), item.value("title", ""), item.value("url", "")});
  }
  return found;
}

std::optional<std::string> Browser::openTab(const std::string& url) const {
  const auto body = request("PUT", "/json/new?" + percentEncoded(url));
  if (!body) return std::nullopt;
  const nlohmann::json tab = nlohmann::json::parse(*body, nullptr, false);
  if (!tab.is_object() || !tab.contains("id") || !tab["id"].is_string()) return std::nullopt;
  return tab["id"].get<std::string>();
}

bool Browser::activate(const std::string& id) const {
  return request("GET", "/json/activate/" + percentEncoded(id)).has_value();
}

std::optional<BrowserTab> Browser::waitForTab(const std::string& url,
                                              std::chrono::milliseconds timeout) const {
  std::optional<BrowserTab> shown;
  waitUntil(
      [&] {
        for (const BrowserTab& tab : tabs()) {
          // Until its title has loaded, a tab's title is its address.
          if (tab.url == url && !tab.title.empty() && tab.title != url) shown = tab;
        }
        return shown.has_value();
      },
      timeout, 100ms);
  return shown;
}

std::string CallPage::url(const std::string& host) const {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
  std::string address = "https://" + host + "/" + code + "/" + fs::path(fixture).filename().string() +
                        "#names=" + percentEncoded(joined) + "&self=" + percentEncoded(self) +
                        "&slot=" + std::to_string(slot) + "&messages=" + std::to_string(messages) +
                        "&microphone=" + (microphone ? "1" : "0");
  for (const auto& [key, value] : extra) address += "&" + percentEncoded(key) + "=" + percentEncoded(value);
  return address;
}

const std::string& CallPage::speakerAt(int64_t at) const {
  const std::vector<std::string>& who = speakers.empty() ? names : speakers;
  return who.at(static_cast<size_t>((at / slot) % static_cast<int64_t>(who.size())));
}

namespace {
const std::string meetHostName = "meet.google.com";
}

BrowserDesktop::BrowserDesktop(BrowserOptions options) {
  const std::string path = home_.environment().get("PATH").value_or("");
  // What is not installed is told before anything starts.
  if (::access(chromiumProgram().c_str(), X_OK) != 0) {
    unavailable_ = chromiumProgram() + " is not installed (Debian package chromium)";
    missing_ = true;
    return;
  }
  for (const char* needed : {"Xvfb", "openssl", "dbus-daemon"}) {
    if (!findOnPath(needed, path)) {
      unavailable_ = std::string(needed) + " is not installed";
      missing_ = true;
      return;
    }
  }
  // The display comes first, so that the services the bus starts see it.
  screen_.emplace(home_, options.width, options.height);
  if (screen_->unavailable()) {
    unavailable_ = screen_->unavailable();
    missing_ = screen_->missing();
    return;
  }
  bus_.emplace(home_);
  accessibility_.emplace(*bus_);
  if (accessibility_->unavailable()) {
    unavailable_ = accessibility_->unavailable();
    missing_ = accessibility_->missing();
    return;
  }
  server_.emplace(home_, home_.root() / "site", meetHostName);
  if (server_->unavailable()) {
    unavailable_ = server_->unavailable();
    missing_ = server_->missing();
    return;
  }
  options.mappedHost = meetHostName;
  options.mappedPort = server_->port();
  browser_.emplace(home_, options, "about:blank");
  if (browser_->unavailable()) {
    unavailable_ = browser_->unavailable();
    missing_ = browser_->missing();
  }
}

BrowserDesktop::~BrowserDesktop() {
  // The browser first, while the buses it talks to still answer.
  if (browser_) browser_->stop();
}

std::optional<std::string> BrowserDesktop::openCall(const CallPage& page, std::chrono::milliseconds timeout) {
  if (unavailable_) return std::nullopt;
  const fs::path folder = server_->folder() / page.code;
  fs::create_directories(folder);
  fs::copy_file(sourceFile("testing/fixtures/" + page.fixture), folder / fs::path(page.fixture).filename(),
                fs::copy_options::overwrite_existing);
  const std::string url = page.url(meetHostName);
  const auto id = browser_->openTab(url);
  if (!id) return std::nullopt;
  if (!browser_->waitForTab(url, timeout)) return std::nullopt;
  return id;
}

bool BrowserDesktop::screenshot(const fs::path& png) const {
  return screen_ && !screen_->unavailable() && screen_->screenshot(png, home_.environment());
}

}  // namespace testing_support
