// Running applications on Linux: only applications on the accessibility bus can be watched,
// so the list is the bus registry's, each application found by the process behind its
// connection and named by the desktop entry that process belongs to.

#include "platform/atspi/running_applications_atspi.h"

#include <algorithm>
#include <chrono>

#include "platform/atspi/atspi_bus.h"
#include "platform/atspi/atspi_decode.h"
#include "platform/atspi/atspi_registry.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

class AtspiRunningApplications final : public RunningApplications {
 public:
  std::vector<RunningApplication> running(std::string_view bundleIdentifier) override {
    const std::span<const std::string_view> ids = desktopIdsOf(bundleIdentifier);
    if (ids.empty()) return {};  // a browser with no Linux form
    atspi::Connection* connection = bus();
    if (!connection) return {};
    std::vector<int> pids;
    for (const atspi::BusApplication& app : atspi::busApplications(*connection, 500ms))
      if (app.pid) pids.push_back(*app.pid);
    return runningAmong(pids, ids, [this](int pid) { return desktop_->applicationOf(pid); });
  }

 private:
  atspi::Connection* bus() {
    if (connection_ && !connection_->closed()) return connection_.get();
    connection_.reset();
    const auto now = atspi::Clock::now();
    if (now < retryAt_) return nullptr;
    connection_ = atspi::accessibilityBus(false, true, 1000ms).connection;
    if (!connection_) retryAt_ = now + 1000ms;
    return connection_.get();
  }

  std::unique_ptr<DesktopApplications> desktop_ = systemDesktopApplications();
  std::unique_ptr<atspi::Connection> connection_;
  atspi::Clock::time_point retryAt_{};
};

}  // namespace

std::unique_ptr<RunningApplications> systemRunningApplications() {
  return std::make_unique<AtspiRunningApplications>();
}

}  // namespace platform
