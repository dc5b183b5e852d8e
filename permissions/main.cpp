// kavri-permissions: one JSON line with the two permission states; arguments are ignored and
// nothing here can fail.

#include <unistd.h>

#include <cerrno>

#include "permissions/permissions.h"
#include "platform/accessibility.h"
#include "platform/permission_preflight.h"

int main() {
  const std::string line =
      permissions::report(*platform::systemPermissionPreflight(), *platform::systemAccessibility());
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;  // nobody to tell; the status stays 0
    data += written;
    left -= static_cast<size_t>(written);
  }
  return 0;
}
