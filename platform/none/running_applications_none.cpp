// Running applications on a system without application bundles: none is ever found.

#include "platform/running_applications.h"

namespace platform {
namespace {

class NoRunningApplications final : public RunningApplications {
 public:
  std::vector<RunningApplication> running(std::string_view) override { return {}; }
};

}  // namespace

std::unique_ptr<RunningApplications> systemRunningApplications() {
  return std::make_unique<NoRunningApplications>();
}

}  // namespace platform
