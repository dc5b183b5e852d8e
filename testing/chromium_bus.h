#pragma once
// A real Chromium on a private accessibility bus, for the tests and benchmarks of the AT-SPI2
// back end: a private home and session bus, the accessibility bus switched on, an X server
// of its own (Xvfb), and Chromium showing one local page. Everything stops by process id
// when the object goes.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/browser.h"
#include "testing/desktop.h"

namespace testing_support {

class ChromiumOnBus {
 public:
  // Starts everything and shows `page` (a file path); `enable` false leaves accessibility
  // off, on the bus and in Chromium's environment, when Chromium starts. The environment of this process
  // becomes the home's, so the back end under test talks to the private bus.
  explicit ChromiumOnBus(const std::filesystem::path& page, bool enable = true);
  ~ChromiumOnBus();

  // Why it could not start (with the failed service's log); absent when Chromium runs.
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  // Whether that is because something it needs is not installed (rather than failed).
  bool missing() const { return missing_; }
  // The browser's main process, the one on the accessibility bus.
  int pid() const { return browser_ ? browser_->pid() : -1; }
  PrivateHome& home() { return home_; }
  // Waits until the browser's application is on the accessibility bus.
  bool joined(std::chrono::milliseconds timeout);
  std::string log() const { return browser_ ? browser_->log() : std::string(); }

 private:
  PrivateHome home_;
  std::optional<PrivateBus> bus_;
  std::optional<VirtualScreen> screen_;
  std::optional<Browser> browser_;
  std::optional<std::string> unavailable_;
  bool missing_ = false;
};

// Whether Chromium is installed at all.
bool chromiumInstalled();

}  // namespace testing_support
