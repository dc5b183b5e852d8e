// Start-up of kavri-permissions against /bin/true, side by side in one run, in the three
// situations of a desktop: no sound server, PulseAudio, PipeWire (each started privately).
// Each round starts every program once, in turn, so drift in the machine's load touches all
// of them alike.
//
// usage: bench_permissions_startup [ROUNDS]   (default 500)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testing/desktop.h"
#include "testing/sound_server.h"

namespace {

using testing_support::Environment;

struct Program {
  std::string label;
  std::string path;
  std::vector<std::string> environment;
  std::chrono::nanoseconds total{0};
};

void startOnce(Program& program, posix_spawn_file_actions_t* quiet) {
  char* args[] = {program.path.data(), nullptr};
  std::vector<char*> envp;
  for (std::string& e : program.environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], quiet, nullptr, args, envp.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  program.total += std::chrono::steady_clock::now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
  const std::string permissions = testing_support::program("kavri-permissions");

  // Homes as a desktop session has them: a runtime folder, no server named anywhere.
  testing_support::PrivateHome none, pulse, pipe;
  none.environment().unset("PULSE_SERVER");
  testing_support::SoundServer pulseServer(pulse, testing_support::SoundServerKind::pulseAudio);
  testing_support::SoundServer pipeServer(pipe, testing_support::SoundServerKind::pipeWire);

  std::vector<Program> programs = {
      {"/bin/true", "/bin/true", none.environment().entries(), {}},
      {"kavri-permissions, no server", permissions, none.environment().entries(), {}},
  };
  if (!pulseServer.unavailable())
    programs.push_back({"kavri-permissions, PulseAudio", permissions, pulse.environment().entries(), {}});
  else
    std::printf("PulseAudio left out: %s\n", pulseServer.unavailable()->c_str());
  if (!pipeServer.unavailable())
    programs.push_back({"kavri-permissions, PipeWire", permissions, pipe.environment().entries(), {}});
  else
    std::printf("PipeWire left out: %s\n", pipeServer.unavailable()->c_str());

  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  for (int warm = 0; warm < 20; ++warm)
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
