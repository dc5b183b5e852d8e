// The preflight of a system without a privacy-permission database: never an answer.

#include "platform/permission_preflight.h"

namespace platform {
namespace {

class NoPreflight final : public PermissionPreflight {
 public:
  std::optional<int> audioCapture() override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<PermissionPreflight> systemPermissionPreflight() {
  return std::make_unique<NoPreflight>();
}

}  // namespace platform
