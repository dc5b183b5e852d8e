#pragma once
// kavri-keychain: reads or deletes the product's own generic-password item, and no other.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace keychain {

// Exit statuses, as the host reads them. No case is 1.
enum class Exit : int { ok = 0, usage = 2, notFound = 3, failed = 4 };

// What one run does: the bytes for standard output, the message for standard error (without
// the program's prefix; empty for none), and how it ends.
struct Outcome {
  Exit exit = Exit::ok;
  std::string out;
  std::string message;
};

// Opens the store; called only once the arguments have been accepted, so a refused command
// line never reaches the store.
using StoreOpener = std::function<std::unique_ptr<platform::SecretStore>()>;

// `args` holds every argument, the program path first.
Outcome run(std::span<const std::string_view> args, const StoreOpener& openStore);

// Whether the item named by `service` and `account` is the product's own.
bool ownItem(std::string_view service, std::string_view account);

// `text` as one line of at most `limit` bytes: controls, line breaks, backslashes and bytes
// that are not UTF-8 escaped (\n, \x1b, \u0085, \\), and a text too long cut at a whole
// character or escape and ended with an ellipsis. Every message is written through it.
std::string oneLine(std::string_view text, size_t limit);

// The text of a store status: the store's own text for it, else the platform's message for
// its code, else "OSStatus " and the code.
std::string describe(const platform::SecretStatus& status, platform::SecretStore& store);

}  // namespace keychain
