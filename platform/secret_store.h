#pragma once
// The secret store: generic-password items found by service and account.
//
// Statuses follow the keychain's numbering, so callers test for the same two values everywhere:
// `secretOk` and `secretNotFound`; any other status is a failure.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int32_t secretOk = 0;
inline constexpr int32_t secretNotFound = -25300;
// A failure because unlocking the item would need the user (a prompt is never shown).
inline constexpr int32_t secretInteractionNotAllowed = -25308;
// Any other failure to reach or use the store.
inline constexpr int32_t secretNotAvailable = -25291;

struct SecretStatus {
  int32_t code = secretOk;
  // The store's own text for this failure when it gave one (libraries report failures as
  // text); absent otherwise, and then `SecretStore::message` may know the code.
  std::optional<std::string> detail;
};

struct SecretRead {
  SecretStatus status;
  // The item's bytes, unchanged; may hold any byte, zero included.
  std::optional<std::string> data;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // One generic-password item of this service and account, with its bytes. Only an item whose
  // own attributes name exactly this service and account counts, whatever a search returns.
  virtual SecretRead find(std::string_view service, std::string_view account) = 0;
  // Deletes every generic-password item of this service and account; `secretNotFound` when
  // there was none.
  virtual SecretStatus remove(std::string_view service, std::string_view account) = 0;
  // The platform's text for a status code, when it has one.
  virtual std::optional<std::string> message(int32_t code) = 0;
};

// The store of this system: the Secret Service of the desktop session, through libsecret,
// loaded on first use. Every call answers within about `timeout` whatever the bus or the service
// does (connecting included), and no call ever prompts: an answer that needs a prompt is a
// failure.
std::unique_ptr<SecretStore> systemSecretStore(std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace platform
