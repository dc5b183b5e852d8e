// A program for the desktop-application tests to install as an application: it only waits, and
// ends by itself after a minute should a test not end it.

#include <unistd.h>

int main() {
  ::alarm(60);
  for (;;) ::pause();
}
