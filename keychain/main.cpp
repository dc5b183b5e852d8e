// kavri-keychain get|delete SERVICE ACCOUNT: the item's bytes on standard output, or a
// "kavri-keychain: " line on standard error, and an exit status the host can read.

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "keychain/keychain.h"

namespace {

bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

[[noreturn]] void fail(const std::string& message, keychain::Exit exit) {
  const std::string line = "kavri-keychain: " + message + "\n";
  writeAll(STDERR_FILENO, line.data(), line.size());
  ::_exit(static_cast<int>(exit));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  keychain::Outcome outcome =
      keychain::run(args, [] { return platform::systemSecretStore(std::chrono::seconds(5)); });
  if (!outcome.message.empty()) fail(outcome.message, outcome.exit);
  if (!outcome.out.empty()) {
    // A reader that goes away must not kill us silently: the host would take the truncated
    // bytes for the item.
    ::signal(SIGPIPE, SIG_IGN);
    const bool written = writeAll(STDOUT_FILENO, outcome.out.data(), outcome.out.size());
    const int error = errno;
    ::explicit_bzero(outcome.out.data(), outcome.out.size());
    if (!written) fail(std::string("write: ") + ::strerror(error), keychain::Exit::failed);
  }
  return static_cast<int>(outcome.exit);
}
