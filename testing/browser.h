#pragma once
// A real browser for end-to-end tests: a private home and session bus with the accessibility
// bus switched on, a virtual X screen, an HTTPS server on the loopback address that answers
// for the Meet host with a certificate made for the test, and Debian's Chromium or Firefox ESR
// showing the fixture call page, kept off the network. Tabs are opened and brought in front
// through the browser's own remote control on 127.0.0.1 (Chromium's DevTools HTTP endpoints,
// Firefox's WebDriver BiDi socket), which needs no window manager and no input events. Every
// process is started as a `Service` and stopped by its id.
//
//   BrowserDesktop desktop;
//   KAVRI_NEEDS(desktop);  // testing/needs.h
//   auto call = desktop.openCall(CallPage{});
//   ... run voxtrail with desktop.environment() ...
//   auto other = desktop.browser().openTab("data:text/html,<title>Notes</title>");
//   desktop.browser().activate(*call);

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/desktop.h"

typedef struct _GDBusConnection GDBusConnection;  // of GIO

namespace testing_support {

// A virtual X screen (Xvfb) on the first free display; DISPLAY is set in the home's environment.
class VirtualScreen {
 public:
  VirtualScreen(PrivateHome& home, int width, int height);
  // Why there is no screen (with the server's log); absent when it runs.
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  // Whether that is because Xvfb is not installed.
  bool missing() const { return missing_; }
  // ":N"
  const std::string& display() const { return display_; }
  // A picture of the whole screen (ImageMagick's `import`); false when none could be taken.
  bool screenshot(const std::filesystem::path& png, const Environment& environment) const;

 private:
  Service server_;
  std::string display_;
  std::optional<std::string> unavailable_;
  bool missing_ = false;
};

// A GDBus connection to the accessibility bus that this process's session bus names
// (org.a11y.Bus GetAddress), within `timeout`; null when there is none. The caller owns it.
GDBusConnection* accessibilityBusConnection(std::chrono::milliseconds timeout);

// Switches the desktop's accessibility on in a home whose session bus runs: the bus activates
// the accessibility bus launcher, whose `org.a11y.Status.IsEnabled` is set true, so that
// browsers started afterwards join the accessibility bus.
class SessionAccessibility {
 public:
  explicit SessionAccessibility(const PrivateBus& bus,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  // Whether that is because the session bus or at-spi2-core is not installed.
  bool missing() const { return missing_; }
  // The accessibility bus's own address.
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  std::optional<std::string> unavailable_;
  bool missing_ = false;
};

// `openssl s_server -WWW` serving a folder on 127.0.0.1 with a certificate for `host` signed by
// a certificate authority made at start for this server alone (a browser that checks
// certificates is given the authority). It serves files whose names end in ".html" as HTML.
class HttpsServer {
 public:
  HttpsServer(PrivateHome& home, std::filesystem::path folder, const std::string& host);
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  // Whether that is because openssl is not installed.
  bool missing() const { return missing_; }
  uint16_t port() const { return port_; }
  const std::filesystem::path& folder() const { return folder_; }
  // The authority's certificate (PEM).
  const std::filesystem::path& authority() const { return authority_; }

 private:
  Service server_;
  std::filesystem::path folder_;
  std::filesystem::path authority_;
  uint16_t port_ = 0;
  std::optional<std::string> unavailable_;
  bool missing_ = false;
};

// One tab of the browser, as its DevTools endpoint lists it.
struct BrowserTab {
  std::string id;
  std::string title;
  std::string url;
};

enum class BrowserKind { chromium, firefox };

// Debian's Firefox ESR: $KAVRI_FIREFOX as the test command gave it, else /usr/bin/firefox-esr.
std::string firefoxProgram();
// "chromium" or "firefox".
const char* browserName(BrowserKind kind);

struct BrowserOptions {
  BrowserKind kind = BrowserKind::chromium;
  int width = 1280, height = 800;
  // A host name answered by the HTTPS server (every other host name resolves to nothing).
  std::string mappedHost;
  uint16_t mappedPort = 0;
  // The certificate authority (PEM) a browser that checks certificates trusts (Firefox).
  std::filesystem::path authority;
  // Grants the microphone without asking and gives the page a fake one.
  bool fakeMedia = false;
  // Starts the browser with accessibility on, so that it joins the accessibility bus whatever
  // the bus says; off, it joins only when the bus's IsEnabled was true as it started.
  // (Firefox has no such switch: it joins when IsEnabled is true as it starts.)
  bool accessibility = true;
  // More command-line flags; for Firefox, entries of the form user_pref(...); are preferences
  // for the profile's user.js instead.
  std::vector<std::string> extraFlags;
};

// Headless Chromium in a fresh profile of the home, with nothing that reaches out: the command
// without its page, for a test that runs the browser to an end (a dump, a screenshot) or drives
// it over its DevTools pipe.
std::vector<std::string> headlessChromiumCommand(const PrivateHome& home, const std::string& profile);

class BidiSession;

// Debian's Chromium (`chromiumProgram()`) or Firefox ESR (`firefoxProgram()`) in a fresh
// profile of the home.
class Browser {
 public:
  Browser(PrivateHome& home, const BrowserOptions& options, const std::string& firstUrl);
  ~Browser();
  Browser(Browser&&) noexcept;
  Browser& operator=(Browser&&) noexcept;
  BrowserKind kind() const { return kind_; }
  // Why the browser does not run (with its log); absent once its DevTools endpoint listens.
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  // Whether that is because the browser is not installed.
  bool missing() const { return missing_; }
  pid_t pid() const { return process_.pid(); }
  bool running() { return process_.running(); }
  std::string log() const { return process_.log(); }

  // The page tabs: Chromium's in its order (the most recently active first), Firefox's in the
  // order of its tab strip.
  std::vector<BrowserTab> tabs() const;
  // Opens a tab, which comes in front; its id, or absent when the browser refused.
  std::optional<std::string> openTab(const std::string& url) const;
  // Brings the tab in front of its window.
  bool activate(const std::string& id) const;
  // Waits until a page tab shows `url` (exactly) and has finished loading its title.
  std::optional<BrowserTab> waitForTab(const std::string& url, std::chrono::milliseconds timeout) const;
  void stop();

 private:
  std::optional<std::string> request(const std::string& method, const std::string& target) const;
  void startChromium(PrivateHome& home, const BrowserOptions& options, const std::string& firstUrl);
  void startFirefox(PrivateHome& home, const BrowserOptions& options, const std::string& firstUrl);

  BrowserKind kind_ = BrowserKind::chromium;
  Service process_;
  uint16_t devtoolsPort_ = 0;
  std::unique_ptr<BidiSession> bidi_;  // Firefox's remote control
  std::optional<std::string> unavailable_;
  bool missing_ = false;
};

// A fixture call page and the schedule it follows: who speaks at a moment is
// `speakers[(at / slot) % speakers.size()]` (`names` when `speakers` is empty), `at` in
// milliseconds since 1970.
struct CallPage {
  // The page under testing/fixtures/: the first fixture, or "meet/call.html", the page built
  // the way the Meet web client builds it (its states are chosen by `extra`).
  std::string fixture = "call/call.html";
  std::string code = "abc-defg-hij";
  std::vector<std::string> names{"Alice Smith", "Bob Martin", "Chen Wei"};
  std::string self = "Dana Lee";
  int64_t slot = 3000;  // milliseconds each person speaks
  int messages = 0;     // chat messages in a side panel, to make a large page
  // The page opens the microphone (with `BrowserOptions::fakeMedia`, granted without asking).
  bool microphone = false;
  // More settings for the page's fragment, in order ("state", "grid").
  std::vector<std::pair<std::string, std::string>> extra;
  // Who the schedule lets speak, when not everyone in `names` (a page that shows only some).
  std::vector<std::string> speakers;

  // The address under `host` (a host name, or host:port); the page's settings travel in the
  // fragment.
  std::string url(const std::string& host) const;
  // The name of whoever the page shows speaking at `at`.
  const std::string& speakerAt(int64_t at) const;
};

// Everything together: home, session bus, accessibility bus, screen, the HTTPS server for the
// Meet host serving the fixture pages, and the browser showing a blank page.
class BrowserDesktop {
 public:
  explicit BrowserDesktop(BrowserOptions options = {});
  ~BrowserDesktop();
  BrowserDesktop(const BrowserDesktop&) = delete;
  BrowserDesktop& operator=(const BrowserDesktop&) = delete;

  // Why the desktop cannot be had (with the log of the service that failed); absent when the
  // browser runs.
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  // Whether that is because something it needs is not installed (rather than failed).
  bool missing() const { return missing_; }
  PrivateHome& home() { return home_; }
  // The environment for programs that watch this desktop (bus, display, home).
  const Environment& environment() const { return home_.environment(); }
  Browser& browser() { return *browser_; }
  const std::string& accessibilityBus() const { return accessibility_->address(); }
  const VirtualScreen& screen() const { return *screen_; }

  // The address the browser reaches the Meet host's pages at: Chromium maps the host onto the
  // server's port, Firefox resolves it to the loopback address only, so the port is written.
  std::string meetAddress() const;
  // The address of a file served by the HTTPS server (its path below the served folder).
  std::string servedUrl(const std::string& path) const;
  // Serves `page` and opens it in a new tab in front; the tab's id once the page has loaded.
  std::optional<std::string> openCall(const CallPage& page,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool screenshot(const std::filesystem::path& png) const;

 private:
  PrivateHome home_;
  std::optional<VirtualScreen> screen_;
  std::optional<PrivateBus> bus_;
  std::optional<SessionAccessibility> accessibility_;
  std::optional<HttpsServer> server_;
  std::optional<Browser> browser_;
  std::optional<std::string> unavailable_;
  bool missing_ = false;
};

}  // namespace testing_support
