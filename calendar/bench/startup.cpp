// Start-up cost: `kavri-calendar status` and `kavri-calendar parse` on a one-event input,
// against /bin/true, run in alternation so that all three see the same machine.
// usage: bench_calendar_startup [path/to/kavri-calendar] [runs]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "calendar/bench/bench_support.h"
#include "testing/environment.h"

int main(int argc, char** argv) {
  testing_support::isolateThisProcess();  // as the tests are run: no session of the user's is reached
  const std::string program = calendar_bench::calendarProgram(argc, argv);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 2000;
  const std::string input = "/tmp/kavri-calendar-startup-input.json";
  std::ofstream(input)
      << R"([{"url":"https://example.com/e","location":"Room 1",)"
      << R"("notes":"Join https://meet.google.com/abc-defg-hij","participants":["mailto:a@b.org"]}])";
  const std::vector<std::vector<std::string>> commands = {
      {"/bin/true"}, {program, "status"}, {program, "parse"}};
  // No session: `status` finds no calendar server, as for a host without one (and never
  // activates the user's).
  const std::vector<std::string> environment = testing_support::Environment::isolated().entries();
  std::vector<std::vector<double>> times(commands.size());
  for (int i = 0; i < runs; ++i) {
    for (size_t c = 0; c < commands.size(); ++c)
      times[c].push_back(calendar_bench::timeRun(commands[c], input, environment));
  }
  std::vector<double> medians;
  for (auto& t : times) {
    std::sort(t.begin(), t.end());
    medians.push_back(t[t.size() / 2]);
  }
  std::printf("%d runs each, median wall time per run\n", runs);
  const char* names[] = {"/bin/true", "kavri-calendar status", "kavri-calendar parse (1 event)"};
  for (size_t c = 0; c < commands.size(); ++c) {
    std::printf("  %-32s %8.1f us  %5.2fx /bin/true\n", names[c], medians[c] * 1e6, medians[c] / medians[0]);
  }
  std::remove(input.c_str());
  return 0;
}
