// Start-up cost of the two one-shot helpers against /bin/true, measured side by side in one
// run: each round starts every program once, in turn, so drift in the machine's load touches
// all of them alike.
//
// usage: bench_startup [ROUNDS]   (default 2000; the helpers are looked for beside this binary)

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Program {
  std::string label;
  std::vector<std::string> argv;
  std::chrono::nanoseconds total{0};
};

void startOnce(Program& program, posix_spawn_file_actions_t* quiet) {
  std::vector<char*> args;
  for (std::string& a : program.argv) args.push_back(a.data());
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], quiet, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  program.total += std::chrono::steady_clock::now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  std::vector<Program> programs = {
      {"/bin/true", {"/bin/true"}, {}},
      {"kavri-keychain (refused argument)", {(bin / "kavri-keychain").string(), "get", "Other", "app"}, {}},
      {"kavri-keychain (usage)", {(bin / "kavri-keychain").string()}, {}},
      {"kavri-permissions", {(bin / "kavri-permissions").string()}, {}},
  };
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

  for (int warm = 0; warm < 50; ++warm)
    for (Program& p : programs) startOnce(p, &quiet);
  for (Program& p : programs) p.total = {};
  for (int round = 0; round < rounds; ++round)
    for (Program& p : programs) startOnce(p, &quiet);
  posix_spawn_file_actions_destroy(&quiet);

  const double baseline = static_cast<double>(programs[0].total.count()) / rounds;
  std::printf("%d rounds\n", rounds);
  for (const Program& p : programs) {
    const double each = static_cast<double>(p.total.count()) / rounds;
    std::printf("%-36s %8.1f us  %5.2fx /bin/true\n", p.label.c_str(), each / 1000.0, each / baseline);
  }
  return 0;
}
