#include "shared/stdin_close.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

namespace shared {

void exitWhenStdinCloses() {
  std::thread([] {
    char buffer[1024];
    for (;;) {
      const ssize_t got = ::read(0, buffer, sizeof buffer);
      if (got > 0 || (got < 0 && errno == EINTR)) continue;
      ::_exit(0);  // the host closed our input: stop wherever the program is
    }
  }).detach();
}

}  // namespace shared
