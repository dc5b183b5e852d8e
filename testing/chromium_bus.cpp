#include "testing/chromium_bus.h"

#include <unistd.h>

#include <vector>

#include "platform/atspi_bus.h"
#include "platform/atspi_decode.h"
#include "testing/browser.h"

namespace testing_support {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool chromiumInstalled() {
  return onPath("chromium");
}

ChromiumOnBus::ChromiumOnBus(const fs::path& page, bool enable) {
  if (!chromiumInstalled()) {
    unavailable_ = "chromium or Xvfb is not installed";
    return;
  }
  // The accessibility bus is the one org.a11y.Bus of the private session names, for the
  // services that bus starts (the registry) as for Chromium.
  home_.environment().unset("AT_SPI_BUS_ADDRESS");
  bus_.emplace(home_);
  if (bus_->unavailable()) {
    unavailable_ = *bus_->unavailable();
    return;
  }
  screen_.emplace(home_, 1280, 960);  // sets the home's DISPLAY
  if (screen_->unavailable()) {
    unavailable_ = *screen_->unavailable();
    return;
  }
  home_.environment().applyToThisProcess();

  if (enable) {
    const platform::atspi::AccessibilityBus on = platform::atspi::accessibilityBus(true, false, 10s);
    if (!on.enabled) {
      unavailable_ = "the accessibility bus cannot be switched on";
      return;
    }
  }
  std::vector<std::string> argv = {"chromium",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--password-store=basic",
                                   "--window-position=0,0",
                                   "--window-size=1200,900",
                                   "--user-data-dir=" + (home_.root() / "chromium").string()};
  if (::geteuid() == 0) argv.push_back("--no-sandbox");  // Chromium refuses its sandbox as root
  argv.push_back("file://" + fs::absolute(page).string());
  chromium_ = Service::start(argv, home_.environment(), home_.root() / "chromium.log");
  if (!chromium_.started()) unavailable_ = "chromium cannot be started";
}

ChromiumOnBus::~ChromiumOnBus() {
  chromium_.stop();
  home_.stopProcesses();
}

bool ChromiumOnBus::joined(std::chrono::milliseconds timeout) {
  const platform::atspi::Gio* api = platform::atspi::gio();
  if (!api || !chromium_.started()) return false;
  return waitUntil(
             [&] {
               std::unique_ptr<platform::atspi::Connection> bus =
                   platform::atspi::accessibilityBus(false, true, 2s).connection;
               if (!bus) return false;
               for (const auto& app : platform::atspi::busApplications(*bus, 2s))
                 if (app.pid == chromium_.pid()) return true;
               return !chromium_.running();
             },
             timeout, 200ms) &&
         chromium_.running();
}

}  // namespace testing_support
