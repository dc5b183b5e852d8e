#include "keychain/keychain.h"

namespace keychain {
namespace {

constexpr std::string_view usageMessage = "usage: kavri-keychain get|delete <service> app";
constexpr std::string_view foreignMessage = "only Kavri's own item: account app, service Kavri";

Outcome fail(std::string message, Exit exit) {
  return Outcome{exit, {}, std::move(message)};
}

}  // namespace

bool ownItem(std::string_view service, std::string_view account) {
  if (account != "app") return false;
  // The word alone, or the word, one space and at least one more character.
  return service == "Kavri" || (service.size() >= 7 && service.substr(0, 6) == "Kavri ");
}

std::string describe(const platform::SecretStatus& status, platform::SecretStore& store) {
  if (status.detail) return *status.detail;
  if (std::optional<std::string> text = store.message(status.code)) return *text;
  return "OSStatus " + std::to_string(status.code);
}

Outcome run(std::span<const std::string_view> args, const StoreOpener& openStore) {
  if (args.size() != 4) return fail(std::string(usageMessage), Exit::usage);
  const std::string_view command = args[1], service = args[2], account = args[3];
  // The item is checked before the command, so a foreign item is reported as such whatever
  // the command.
  if (!ownItem(service, account)) return fail(std::string(foreignMessage), Exit::usage);

  if (command == "get") {
    std::unique_ptr<platform::SecretStore> store = openStore();
    platform::SecretRead read = store->find(service, account);
    if (read.status.code == platform::secretNotFound) return Outcome{Exit::notFound, {}, {}};
    if (read.status.code == platform::secretOk && read.data)
      return Outcome{Exit::ok, std::move(*read.data), {}};
    return fail("read: " + describe(read.status, *store), Exit::failed);
  }
  if (command == "delete") {
    std::unique_ptr<platform::SecretStore> store = openStore();
    const platform::SecretStatus status = store->remove(service, account);
    if (status.code == platform::secretOk || status.code == platform::secretNotFound) return Outcome{};
    return fail("delete: " + describe(status, *store), Exit::failed);
  }
  return fail("unknown command " + std::string(command), Exit::usage);
}

}  // namespace keychain
