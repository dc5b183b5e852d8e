#include "testing/chromium_bus.h"
#include "testing/wait_until.h"

#include <unistd.h>

#include <vector>

#include "platform/atspi/atspi_bus.h"
#include "platform/atspi/atspi_decode.h"
#include "platform/atspi/atspi_registry.h"
#include "testing/browser.h"

namespace testing_support {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool chromiumInstalled() {
  return ::access(chromiumProgram().c_str(), X_OK) == 0;
}

ChromiumOnBus::ChromiumOnBus(const fs::path& page, bool enable) {
  if (!chromiumInstalled()) {
    unavailable_ = chromiumProgram() + " is not installed (Debian package chromium)";
    missing_ = true;
    return;
  }
  bus_.emplace(home_);
  if (bus_->unavailable()) {
    unavailable_ = *bus_->unavailable();
    missing_ = bus_->missing();
    return;
  }
  screen_.emplace(home_, 1280, 960);  // sets the home's DISPLAY
  if (screen_->unavailable()) {
    unavailable_ = *screen_->unavailable();
    missing_ = screen_->missing();
    return;
  }
  home_.environment().applyToThisProcess();

  if (enable) {
    const platform::atspi::AccessibilityBus on = platform::atspi::accessibilityBus(true, false, 10s);
    if (!on.enabled) {
      unavailable_ = "the accessibility bus cannot be switched on: " + bus_->log();
      missing_ = !fs::exists("/usr/share/dbus-1/services/org.a11y.Bus.service");
      return;
    }
  }
  BrowserOptions options;
  options.width = 1200;
  options.height = 900;
  options.accessibility = enable;
  browser_.emplace(home_, options, "file://" + fs::absolute(page).string());
  if (browser_->unavailable()) {
    unavailable_ = *browser_->unavailable();
    missing_ = browser_->missing();
  }
}

ChromiumOnBus::~ChromiumOnBus() {
  if (browser_) browser_->stop();
  home_.stopProcesses();
}

bool ChromiumOnBus::joined(std::chrono::milliseconds timeout) {
  if (!platform::atspi::dbus() || !browser_ || browser_->unavailable()) return false;
  return waitUntil(
             [&] {
               std::unique_ptr<platform::atspi::Connection> bus =
                   platform::atspi::accessibilityBus(false, true, 2s).connection;
               if (!bus) return false;
               for (const auto& app : platform::atspi::busApplications(*bus, 2s))
                 if (app.pid == browser_->pid()) return true;
               return !browser_->running();
             },
             timeout, 200ms) &&
         browser_->running();
}

}  // namespace testing_support
