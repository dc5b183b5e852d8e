#pragma once
// Start-up cost of programs against a baseline, measured side by side in one run: each round
// starts every program once, in turn, so drift in the machine's load touches all of them alike.

#include <string>
#include <vector>

namespace testing_support {

struct TimedProgram {
  std::string label;
  std::vector<std::string> argv;
  std::vector<std::string> environment;  // "NAME=value" entries: the program's whole environment
};

// Starts every program `warmUp` rounds, then `rounds` rounds, with its output thrown away, and
// prints each one's mean time and its ratio to the first program's (the baseline).
void compareStartUp(const std::vector<TimedProgram>& programs, int rounds, int warmUp);

}  // namespace testing_support
