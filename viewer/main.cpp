// voxtrail-inspect: writes the page that shows what voxtrail's replay of a recording saw and
// decided, poll by poll.

#include <cstdio>
#include <string>
#include <vector>

#include "viewer/viewer.h"

int main(int argc, char** argv) {
  return voxtrail::viewer::run(std::vector<std::string>(argv, argv + argc), stdout, stderr);
}
