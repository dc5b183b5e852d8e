// voxtrail-inspect: writes the page that shows what voxtrail's replay of a recording saw and
// decided, poll by poll.

#include <cstdio>
#include <string>
#include <vector>

#include "shared/output.h"
#include "viewer/viewer.h"

int main(int argc, char** argv) {
  voxtrail::holdStandardDescriptors();
  return voxtrail::viewer::run(std::vector<std::string>(argv, argv + argc), stdout, stderr);
}
