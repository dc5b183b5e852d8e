#include "keychain/keychain.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace keychain {
namespace {

constexpr std::string_view usageMessage = "usage: kavri-keychain get|delete <service> app";
constexpr std::string_view foreignMessage = "only Kavri's own item: account app, service Kavri";

// The longest message written, escapes included: the host logs it, and a service's text may
// run to megabytes.
constexpr size_t messageLimit = 400;

Outcome fail(std::string_view message, Exit exit) {
  return Outcome{exit, {}, oneLine(message, messageLimit)};
}

// The length of the valid UTF-8 sequence at the start of `text` and its code point; 0 when
// it is not one.
size_t decode(std::string_view text, uint32_t& code) {
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), 4));
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, i, length, c);
  if (c < 0) return 0;
  code = static_cast<uint32_t>(c);
  return static_cast<size_t>(i);
}

}  // namespace

bool ownItem(std::string_view service, std::string_view account) {
  if (account != "app") return false;
  // The word alone, or the word, one space and at least one more character.
  return service == "Kavri" || (service.size() >= 7 && service.substr(0, 6) == "Kavri ");
}

std::string oneLine(std::string_view text, size_t limit) {
  static const char* const digits = "0123456789abcdef";
  constexpr std::string_view more = "\u2026";  // an ellipsis where the text was cut
  std::string out;
  size_t roomy = 0;  // the longest whole prefix of `out` that an ellipsis may follow
  size_t i = 0;
  while (i < text.size()) {
    uint32_t code = 0;
    const size_t length = decode(text.substr(i), code);
    std::string piece;
    if (length == 0) {
      // Not UTF-8: the byte, as a number.
      const auto byte = static_cast<unsigned char>(text[i]);
      piece = {'\\', 'x', digits[byte >> 4], digits[byte & 15]};
    } else if (code == '\\') {
      piece = "\\\\";
    } else if (code == '\n') {
      piece = "\\n";
    } else if (code == '\r') {
      piece = "\\r";
    } else if (code == '\t') {
      piece = "\\t";
    } else if (code < 0x20 || code == 0x7F) {
      piece = {'\\', 'x', digits[code >> 4], digits[code & 15]};
    } else if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
      // C1 controls (a terminal takes some as escapes) and the Unicode line breaks.
      piece = {'\\',
               'u',
               digits[code >> 12],
               digits[(code >> 8) & 15],
               digits[(code >> 4) & 15],
               digits[code & 15]};
    } else {
      piece = std::string(text.substr(i, length));
    }
    if (out.size() + piece.size() > limit) {
      // Cut after the last whole piece that leaves room for the ellipsis.
      out.resize(roomy);
      out += more;
      return out;
    }
    out += piece;
    if (out.size() + more.size() <= limit) roomy = out.size();
    i += length == 0 ? 1 : length;
  }
  return out;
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
