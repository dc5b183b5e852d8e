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

// What `program --version` says ("Mozilla Firefox 140.12.0esr"), so that a failure names the
// release that failed; "firefox" when it says nothing.
std::string firefoxVersion(const Environment& environment, const std::string& program) {
  RunOptions quick;
  quick.environment = environment;
  quick.timeout = std::chrono::seconds(10);
  const RunResult result = run({program, "--version"}, quick);
  const std::vector<std::string> said = lines(result.out);
  return result.status == 0 && !said.empty() && !said.front().empty() ? said.front() : "firefox";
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

// WebDriver BiDi over one WebSocket to Firefox's remote agent: one command at a time, each
// answered within a bound. Only what the tests need: no event is subscribed to.
class BidiSession {
 public:
  static std::unique_ptr<BidiSession> open(uint16_t port, std::chrono::milliseconds timeout) {
    auto session = std::unique_ptr<BidiSession>(new BidiSession());
    if (!session->connect(port, timeout)) return nullptr;
    const auto made = session->command("session.new", {{"capabilities", nlohmann::json::object()}}, timeout);
    if (!made) return nullptr;
    return session;
  }
  ~BidiSession() {
    if (fd_ >= 0) ::close(fd_);
  }
  BidiSession(const BidiSession&) = delete;
  BidiSession& operator=(const BidiSession&) = delete;

  // The command's result, or absent for an error or no answer within `timeout`.
  std::optional<nlohmann::json> command(const std::string& method, const nlohmann::json& params,
                                        std::chrono::milliseconds timeout = 5s) {
    if (fd_ < 0) return std::nullopt;
    const int64_t id = ++lastId_;
    const nlohmann::json message{{"id", id}, {"method", method}, {"params", params}};
    if (!sendText(message.dump())) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::optional<std::string> text = receiveText(deadline);
      if (!text) break;
      const nlohmann::json answer = nlohmann::json::parse(*text, nullptr, false);
      if (!answer.is_object() || !answer.contains("id") || answer["id"] != id) continue;  // an event
      if (answer.value("type", "") != "success" || !answer.contains("result")) return std::nullopt;
      return answer["result"];
    }
    ::close(fd_);  // what comes later would answer the wrong command
    fd_ = -1;
    return std::nullopt;
  }

 private:
  BidiSession() = default;

  bool connect(uint16_t port, std::chrono::milliseconds timeout) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    // The key only has to be 16 bytes in base64; the agent takes any.
    const std::string request = "GET /session HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: a2F2cmktdGVzdC1rZXkwMQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    if (!sendAll(request)) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffer_.find("\r\n\r\n") == std::string::npos)
      if (!fill(deadline)) return false;
    const size_t end = buffer_.find("\r\n\r\n") + 4;
    const bool upgraded = buffer_.rfind("HTTP/1.1 101", 0) == 0;
    buffer_.erase(0, end);
    return upgraded;
  }

  bool sendAll(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // One frame from the client, masked as a client's must be.
  bool sendFrame(uint8_t opcode, const std::string& payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    const uint64_t size = payload.size();
    if (size < 126) {
      frame.push_back(static_cast<char>(0x80 | size));
    } else if (size <= 0xffff) {
      frame.push_back(static_cast<char>(0x80 | 126));
      frame.push_back(static_cast<char>(size >> 8));
      frame.push_back(static_cast<char>(size & 0xff));
    } else {
      frame.push_back(static_cast<char>(0x80 | 127));
      for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xff));
    }
    const uint8_t mask[4] = {0x5a, 0x17, 0xc3, 0x8e};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return sendAll(frame);
  }
  bool sendText(const std::string& text) { return sendFrame(0x1, text); }

  // More bytes into `buffer_`, waiting until `deadline` at most.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wanted{fd_, POLLIN, 0};
    if (::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  // One whole text message (its frames joined), answering pings on the way.
  std::optional<std::string> receiveText(std::chrono::steady_clock::time_point deadline) {
    std::string message;
    for (;;) {
      while (buffer_.size() < 2)
        if (!fill(deadline)) return std::nullopt;
      const auto byte = [&](size_t i) { return static_cast<uint8_t>(buffer_[i]); };
      const bool last = byte(0) & 0x80;
      const uint8_t opcode = byte(0) & 0x0f;
      const bool masked = byte(1) & 0x80;
      uint64_t size = byte(1) & 0x7f;
      size_t header = 2;
      if (size == 126 || size == 127) {
        const size_t extra = size == 126 ? 2 : 8;
        while (buffer_.size() < 2 + extra)
          if (!fill(deadline)) return std::nullopt;
        size = 0;
        for (size_t i = 0; i < extra; ++i) size = (size << 8) | byte(2 + i);
        header += extra;
      }
      if (masked) header += 4;
      if (size > (64u << 20)) return std::nullopt;  // no answer of the agent is that large
      while (buffer_.size() < header + size)
        if (!fill(deadline)) return std::nullopt;
      std::string payload = buffer_.substr(header, size);
      if (masked)
        for (size_t i = 0; i < payload.size(); ++i)
          payload[i] = static_cast<char>(payload[i] ^ buffer_[header - 4 + i % 4]);
      buffer_.erase(0, header + size);
      if (opcode == 0x8) return std::nullopt;  // closed
      if (opcode == 0x9) {
        sendFrame(0xA, payload);
        continue;
      }
      if (opcode == 0xA) continue;
      message += payload;
      if (last) return message;
    }
  }

  int fd_ = -1;
  int64_t lastId_ = 0;
  std::string buffer_;
};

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

SessionAccessibility::SessionAccessibility(const PrivateBus& bus, std::chrono::milliseconds timeout) {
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
  const fs::path authorityKey = home.root() / "authority-key.pem";
  authority_ = home.root() / "authority.pem";
  RunOptions options;
  options.environment = home.environment();
  options.timeout = 30s;
  // A browser that checks certificates refuses an authority's own certificate as a server's:
  // the authority signs a server certificate that is no authority.
  const std::vector<std::string> newKey{"-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes",  "-days", "2"};
  std::vector<std::string> makeAuthority{openssl->string(), "req", "-x509"};
  makeAuthority.insert(makeAuthority.end(), newKey.begin(), newKey.end());
  for (const std::string& arg :
       {std::string("-keyout"), authorityKey.string(), std::string("-out"), authority_.string(),
        std::string("-subj"), std::string("/CN=kavri test authority"), std::string("-addext"),
        std::string("basicConstraints=critical,CA:TRUE"), std::string("-addext"),
        std::string("keyUsage=critical,keyCertSign,cRLSign")})
    makeAuthority.push_back(arg);
  std::vector<std::string> makeServer{
      openssl->string(), "req", "-x509", "-CA", authority_.string(), "-CAkey", authorityKey.string()};
  makeServer.insert(makeServer.end(), newKey.begin(), newKey.end());
  for (const std::string& arg :
       {std::string("-keyout"), key.string(), std::string("-out"), certificate.string(), std::string("-subj"),
        "/CN=" + host, std::string("-addext"), "subjectAltName=DNS:" + host, std::string("-addext"),
        std::string("basicConstraints=critical,CA:FALSE"), std::string("-addext"),
        std::string("extendedKeyUsage=serverAuth")})
    makeServer.push_back(arg);
  for (const std::vector<std::string>* command : {&makeAuthority, &makeServer}) {
    const RunResult made = run(*command, options);
    if (made.status != 0) {
      unavailable_ = "openssl could not make a certificate: " + made.err;
      return;
    }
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

std::string firefoxProgram() {
  const std::optional<std::string> chosen = runSetting("KAVRI_FIREFOX");
  return chosen && !chosen->empty() ? *chosen : "/usr/bin/firefox-esr";
}

const char* browserName(BrowserKind kind) {
  return kind == BrowserKind::firefox ? "firefox" : "chromium";
}

Browser::Browser(PrivateHome& home, const BrowserOptions& options, const std::string& firstUrl)
    : kind_(options.kind) {
  if (kind_ == BrowserKind::firefox)
    startFirefox(home, options, firstUrl);
  else
    startChromium(home, options, firstUrl);
}

Browser::~Browser() = default;
Browser::Browser(Browser&&) noexcept = default;
Browser& Browser::operator=(Browser&&) noexcept = default;

void Browser::stop() {
  bidi_.reset();
  process_.stop();
}

void Browser::startChromium(PrivateHome& home, const BrowserOptions& options, const std::string& firstUrl) {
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

std::vector<std::string> headlessChromiumCommand(const PrivateHome& home, const std::string& profile) {
  std::vector<std::string> argv = {chromiumProgram(),
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + (home.root() / profile).string()};
  if (geteuid() == 0) argv.push_back("--no-sandbox");  // Chromium refuses its sandbox to root
  return argv;
}

void Browser::startFirefox(PrivateHome& home, const BrowserOptions& options, const std::string& firstUrl) {
  const std::string program = firefoxProgram();
  if (::access(program.c_str(), X_OK) != 0) {
    unavailable_ = program + " is not installed (Debian package firefox-esr)";
    missing_ = true;
    return;
  }
  const auto certutil = findOnPath("certutil", home.environment().get("PATH").value_or(""));
  if (!certutil) {
    unavailable_ = "certutil is not installed (Debian package libnss3-tools)";
    missing_ = true;
    return;
  }
  const fs::path profile = home.root() / "firefox-profile";
  fs::create_directories(profile);
  // A fresh profile that shows no first-run pages, asks nothing, updates nothing and reports
  // nothing; resolves the Meet host to the loopback address and no other host at all; and
  // leaves accessibility to the desktop.
  std::string prefs;
  const auto pref = [&](const std::string& name, const std::string& value) {
    prefs += "user_pref(\"" + name + "\", " + value + ");\n";
  };
  const auto text = [](const std::string& value) { return "\"" + value + "\""; };
  pref("browser.shell.checkDefaultBrowser", "false");
  pref("browser.aboutwelcome.enabled", "false");
  pref("browser.startup.homepage_override.mstone", text("ignore"));
  pref("startup.homepage_welcome_url", text(""));
  pref("startup.homepage_welcome_url.additional", text(""));
  pref("browser.startup.firstrunSkipsHomepage", "true");
  pref("browser.tabs.warnOnClose", "false");
  pref("browser.warnOnQuit", "false");
  pref("browser.sessionstore.resume_from_crash", "false");
  pref("browser.newtabpage.enabled", "false");
  pref("browser.newtabpage.activity-stream.feeds.topsites", "false");
  pref("browser.translations.enable", "false");
  pref("app.update.enabled", "false");
  pref("app.update.auto", "false");
  pref("app.normandy.enabled", "false");
  pref("extensions.update.enabled", "false");
  pref("extensions.getAddons.cache.enabled", "false");
  pref("datareporting.policy.dataSubmissionEnabled", "false");
  pref("datareporting.healthreport.uploadEnabled", "false");
  pref("toolkit.telemetry.enabled", "false");
  pref("toolkit.telemetry.unified", "false");
  pref("toolkit.telemetry.reportingpolicy.firstRun", "false");
  pref("browser.safebrowsing.malware.enabled", "false");
  pref("browser.safebrowsing.phishing.enabled", "false");
  pref("browser.safebrowsing.downloads.enabled", "false");
  pref("network.captive-portal-service.enabled", "false");
  pref("network.connectivity-service.enabled", "false");
  pref("network.proxy.type", "0");
  pref("network.dns.disablePrefetch", "true");
  pref("network.prefetch-next", "false");
  pref("network.trr.mode", "5");
  pref("security.OCSP.enabled", "0");
  pref("security.remote_settings.crlite_filters.enabled", "false");
  pref("services.settings.server", text("https://127.0.0.1:1/"));
  pref("intl.locale.requested", text("en-US"));
  pref("intl.accept_languages", text("en-US, en"));
  // A bit mask up to ESR 140 (1 WebDriver BiDi, 2 the old DevTools protocol); later releases
  // speak only WebDriver BiDi and ignore it.
  pref("remote.active-protocols", "1");
  // 0: as the desktop says, which is what users have (1 would force it on, 2 off).
  pref("accessibility.force_disabled", "0");
  if (!options.mappedHost.empty()) pref("network.dns.localDomains", text(options.mappedHost));
  if (options.fakeMedia) {
    pref("media.navigator.permission.disabled", "true");
    pref("media.navigator.streams.fake", "true");
  } else {
    pref("media.navigator.permission.disabled", "false");
  }
  for (const std::string& extra : options.extraFlags)
    if (extra.rfind("user_pref(", 0) == 0) prefs += extra + "\n";
  writeFile(profile / "user.js", prefs);

  RunOptions quick;
  quick.environment = home.environment();
  quick.timeout = 30s;
  const RunResult database =
      run({certutil->string(), "-N", "-d", "sql:" + profile.string(), "--empty-password"}, quick);
  if (database.status != 0) {
    unavailable_ = "certutil could not make the profile's certificate store: " + database.err;
    return;
  }
  if (!options.authority.empty()) {
    const RunResult trusted = run({certutil->string(), "-A", "-d", "sql:" + profile.string(), "-n",
                                   "kavri test authority", "-t", "C,,", "-i", options.authority.string()},
                                  quick);
    if (trusted.status != 0) {
      unavailable_ = "certutil could not trust the test authority: " + trusted.err;
      return;
    }
  }

  std::vector<std::string> argv{program,
                                "--no-remote",
                                "--profile",
                                profile.string(),
                                "--remote-debugging-port",
                                "0",
                                "--window-size",
                                std::to_string(options.width) + "," + std::to_string(options.height)};
  for (const std::string& extra : options.extraFlags)
    if (extra.rfind("user_pref(", 0) != 0) argv.push_back(extra);
  argv.push_back(firstUrl);
  Environment environment = home.environment();
  environment.set("MOZ_CRASHREPORTER_DISABLE", "1");
  environment.set("MOZ_ENABLE_WAYLAND", "0");
  environment.set("LANG", "en_US.UTF-8");
  process_ = Service::start(argv, environment, home.root() / "firefox.log");
  if (!process_.started()) {
    unavailable_ = "firefox cannot be started: " + process_.log();
    return;
  }
  // The remote agent writes its port to the profile once it listens.
  const fs::path portFile = profile / "WebDriverBiDiServer.json";
  waitUntil(
      [&] {
        const nlohmann::json written = nlohmann::json::parse(readFile(portFile), nullptr, false);
        if (written.is_object() && written.contains("ws_port") && written["ws_port"].is_number_unsigned())
          devtoolsPort_ = written["ws_port"].get<uint16_t>();
        return devtoolsPort_ != 0 || !process_.running();
      },
      60s, 50ms);
  if (devtoolsPort_ != 0) bidi_ = BidiSession::open(devtoolsPort_, 20s);
  if (!bidi_) {
    const std::optional<int> ended = process_.status();
    const std::string log = process_.log();
    std::string why;
    if (ended)
      why = "it ended with status " + std::to_string(*ended);
    else if (devtoolsPort_)
      why = "its remote agent did not answer";
    else if (log.find("DevTools listening") != std::string::npos)
      // It runs, but offers only the protocol the tests do not speak.
      why = "it runs but cannot be driven: its remote agent offers no WebDriver BiDi within 60 s";
    else
      why = "no remote agent within 60 s";
    unavailable_ =
        firefoxVersion(home.environment(), program) + " did not start (" + why + "): " + lastLines(log);
    process_.stop();
  }
}

std::optional<std::string> Browser::request(const std::string& method, const std::string& target) const {
  if (devtoolsPort_ == 0) return std::nullopt;
  return httpExchange(devtoolsPort_, method, target, 5s);
}

std::vector<BrowserTab> Browser::tabs() const {
  std::vector<BrowserTab> found;
  if (bidi_) {
    const auto tree = bidi_->command("browsingContext.getTree", {{"maxDepth", 0}});
    if (!tree || !(*tree)["contexts"].is_array()) return found;
    for (const auto& context : (*tree)["contexts"]) {
      if (!context.is_object() || !context["context"].is_string()) continue;
      BrowserTab tab{context["context"].get<std::string>(), "", context.value("url", "")};
      const auto title = bidi_->command(
          "script.evaluate", {{"expression", "document.readyState == 'complete' ? document.title : ''"},
                              {"target", {{"context", tab.id}}},
                              {"awaitPromise", false}});
      if (title && (*title)["result"].is_object() && (*title)["result"]["value"].is_string())
        tab.title = (*title)["result"]["value"].get<std::string>();
      found.push_back(std::move(tab));
    }
    return found;
  }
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
  if (bidi_) {
    const auto made = bidi_->command("browsingContext.create", {{"type", "tab"}});
    if (!made || !(*made)["context"].is_string()) return std::nullopt;
    const std::string id = (*made)["context"].get<std::string>();
    if (!bidi_->command("browsingContext.navigate", {{"context", id}, {"url", url}, {"wait", "none"}}))
      return std::nullopt;
    return id;
  }
  const auto body = request("PUT", "/json/new?" + percentEncoded(url));
  if (!body) return std::nullopt;
  const nlohmann::json tab = nlohmann::json::parse(*body, nullptr, false);
  if (!tab.is_object() || !tab.contains("id") || !tab["id"].is_string()) return std::nullopt;
  return tab["id"].get<std::string>();
}

bool Browser::activate(const std::string& id) const {
  if (bidi_) return bidi_->command("browsingContext.activate", {{"context", id}}).has_value();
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
  const bool firefox = options.kind == BrowserKind::firefox;
  const std::string program = firefox ? firefoxProgram() : chromiumProgram();
  if (::access(program.c_str(), X_OK) != 0) {
    unavailable_ =
        program + " is not installed (Debian package " + (firefox ? "firefox-esr" : "chromium") + ")";
    missing_ = true;
    return;
  }
  for (const char* needed : {"Xvfb", "openssl", "dbus-daemon", firefox ? "certutil" : "openssl"}) {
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
  options.authority = server_->authority();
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
  const std::string url = page.url(meetAddress());
  const auto id = browser_->openTab(url);
  if (!id) return std::nullopt;
  if (!browser_->waitForTab(url, timeout)) return std::nullopt;
  return id;
}

std::string BrowserDesktop::meetAddress() const {
  if (!browser_ || browser_->kind() == BrowserKind::chromium || !server_) return meetHostName;
  return meetHostName + ":" + std::to_string(server_->port());
}

std::string BrowserDesktop::servedUrl(const std::string& path) const {
  return "https://" + meetAddress() + "/" + path;
}

bool BrowserDesktop::screenshot(const fs::path& png) const {
  return screen_ && !screen_->unavailable() && screen_->screenshot(png, home_.environment());
}

}  // namespace testing_support
