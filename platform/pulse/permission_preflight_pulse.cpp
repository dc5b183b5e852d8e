// The preflight on a Linux desktop: any process that the session's sound server accepts may
// record what the outputs play (their monitors), so the answer is whether the server accepts
// this process's connection. No server answering is no answer at all.

#include "platform/permission_preflight.h"
#include "platform/pulse/pulse_client.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A one-shot question: a server on a loaded machine gets longer than a live reading does.
constexpr auto connectBound = 500ms;

class PulsePreflight final : public PermissionPreflight {
 public:
  std::optional<int> audioCapture() override {
    // Where no server can be, the answer comes without loading the library.
    if (!pulse::serverMayBeThere()) return std::nullopt;
    const pulse::Library* library = pulse::library();
    if (!library) return std::nullopt;
    pulse::Connection connection(*library);
    if (connection.open(pulse::Clock::now() + connectBound)) return 0;
    // Refused for lack of access: a server that answered no.
    if (connection.error() == PA_ERR_ACCESS) return 1;
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<PermissionPreflight> systemPermissionPreflight() {
  return std::make_unique<PulsePreflight>();
}

}  // namespace platform
