#pragma once
// A secret store in memory for tests, which counts how often it is used.

#include <map>
#include <utility>

#include "platform/secret_store.h"

namespace platform::memory {

class MemorySecretStore final : public platform::SecretStore {
 public:
  std::map<std::pair<std::string, std::string>, std::string> items;
  std::optional<platform::SecretStatus> failWith;  // every call fails so when set
  bool noBytes = false;                            // a found item comes without bytes
  std::map<int32_t, std::string> messages;
  int calls = 0;

  platform::SecretRead find(std::string_view service, std::string_view account) override {
    ++calls;
    if (failWith) return {*failWith, {}};
    auto found = items.find({std::string(service), std::string(account)});
    if (found == items.end()) return {{platform::secretNotFound, {}}, {}};
    if (noBytes) return {};
    return {{}, found->second};
  }
  platform::SecretStatus remove(std::string_view service, std::string_view account) override {
    ++calls;
    if (failWith) return *failWith;
    return items.erase({std::string(service), std::string(account)})
               ? platform::SecretStatus{}
               : platform::SecretStatus{platform::secretNotFound, {}};
  }
  std::optional<std::string> message(int32_t code) override {
    auto found = messages.find(code);
    if (found == messages.end()) return std::nullopt;
    return found->second;
  }
};

// Lends a store that outlives the run, so a test can look at it afterwards.
class BorrowedSecretStore final : public platform::SecretStore {
 public:
  explicit BorrowedSecretStore(platform::SecretStore& store) : store_(store) {}
  platform::SecretRead find(std::string_view s, std::string_view a) override { return store_.find(s, a); }
  platform::SecretStatus remove(std::string_view s, std::string_view a) override {
    return store_.remove(s, a);
  }
  std::optional<std::string> message(int32_t code) override { return store_.message(code); }

 private:
  platform::SecretStore& store_;
};

}  // namespace platform::memory
