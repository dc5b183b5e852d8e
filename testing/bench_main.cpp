// The main of a benchmark with nothing of its own to set up: run as the tests are, from an
// environment that reaches no session of the user's.

#include <benchmark/benchmark.h>

#include "testing/environment.h"

int main(int argc, char** argv) {
  testing_support::isolateThisProcess();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
