// Command lines for kavri-keychain: the input split at zero bytes into arguments. Checks that
// only the product's own item ever reaches the store, and that every run ends with a known
// status and its message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "keychain/keychain.h"
#include "platform/memory/secret_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  size_t start = 0;
  while (start <= input.size() && args.size() < 8) {
    const size_t end = std::min(input.find('\0', start), input.size());
    args.push_back(input.substr(start, end - start));
    start = end + 1;
  }

  platform::memory::MemorySecretStore store;
  store.items[{"Kavri", "app"}] = std::string("k\0v", 3);
  bool opened = false;
  const keychain::Outcome outcome = keychain::run(args, [&] {
    opened = true;
    return std::make_unique<platform::memory::BorrowedSecretStore>(store);
  });

  const bool ours = args.size() == 4 && keychain::ownItem(args[2], args[3]);
  const bool known = ours && (args[1] == "get" || args[1] == "delete");
  if (opened != known) std::abort();
  switch (outcome.exit) {
    case keychain::Exit::ok:
      if (!known || !outcome.message.empty()) std::abort();
      break;
    case keychain::Exit::usage:
      if (known || outcome.message.empty() || !outcome.out.empty()) std::abort();
      break;
    case keychain::Exit::notFound:
      if (!known || args[1] != "get" || !outcome.message.empty() || !outcome.out.empty()) std::abort();
      break;
    case keychain::Exit::failed:
      std::abort();  // the store never fails here
  }
  if (ours && (args[3] != "app" || args[2].substr(0, 5) != "Kavri")) std::abort();
  return 0;
}
