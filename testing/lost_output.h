#pragma once
// Running a program whose standard output is lost: ">/dev/full" (every write fails) or ">&-"
// (closed), the two ways a host's pipe can go, as the parameters of a GoogleTest suite.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/process.h"

namespace testing_support {

// Runs `argv` with its standard output as the shell redirection `redirect` makes it.
inline RunResult runWithOutput(const std::string& redirect, std::vector<std::string> argv,
                               const RunOptions& options = {}) {
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" " + redirect, "sh"});
  return run(argv, options);
}

inline auto lostOutputs() {
  return testing::Values(std::string(">/dev/full"), std::string(">&-"));
}
inline std::string lostOutputName(const testing::TestParamInfo<std::string>& param) {
  return param.param == ">&-" ? "Closed" : "Full";
}

}  // namespace testing_support
