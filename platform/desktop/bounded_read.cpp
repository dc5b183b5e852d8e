#include "platform/desktop/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

std::optional<BoundedText> readBounded(const std::string& path, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info;
  // Proc files are regular files of size 0: the size is never trusted, only the reads.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  BoundedText read;
  // Grown as the reads come: the bound is far above what well-formed files hold, so it is never
  // allocated up front.
  size_t have = 0;
  const size_t capacity =
      std::min(limit + 1, std::max<size_t>(static_cast<size_t>(std::max<off_t>(info.st_size, 0)) + 1, 4096));
  read.text.resize(capacity);
  for (;;) {
    if (have == read.text.size()) {
      if (read.text.size() > limit) break;
      read.text.resize(std::min(limit + 1, read.text.size() * 2));
    }
    const ssize_t got = ::read(fd, read.text.data() + have, read.text.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  ::close(fd);
  read.cut = have > limit;
  read.text.resize(read.cut ? limit : have);
  return read;
}

}  // namespace platform
