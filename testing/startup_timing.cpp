#include "testing/startup_timing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace testing_support {

void compareStartUp(const std::vector<TimedProgram>& programs, int rounds, int warmUp) {
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::chrono::nanoseconds> totals(programs.size());
  auto startAll = [&] {
    for (size_t i = 0; i < programs.size(); ++i) {
      std::vector<std::string> argv = programs[i].argv, environment = programs[i].environment;
      std::vector<char*> args, envp;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      for (std::string& e : environment) envp.push_back(e.data());
      envp.push_back(nullptr);
      const auto start = std::chrono::steady_clock::now();
      pid_t pid = 0;
      if (::posix_spawn(&pid, args[0], &quiet, nullptr, args.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(1);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      totals[i] += std::chrono::steady_clock::now() - start;
    }
  };
  for (int round = 0; round < warmUp; ++round) startAll();
  totals.assign(programs.size(), {});
  for (int round = 0; round < rounds; ++round) startAll();
  posix_spawn_file_actions_destroy(&quiet);

  const double baseline = static_cast<double>(totals[0].count()) / rounds;
  std::printf("%d rounds\n", rounds);
  for (size_t i = 0; i < programs.size(); ++i) {
    const double each = static_cast<double>(totals[i].count()) / rounds;
    std::printf("%-36s %8.1f us  %5.2fx %s\n", programs[i].label.c_str(), each / 1000.0, each / baseline,
                programs[0].label.c_str());
  }
}

}  // namespace testing_support
