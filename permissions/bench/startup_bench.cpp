// Start-up of kavri-permissions against /bin/true, side by side in one run, in the three
// situations of a desktop: no sound server, PulseAudio, PipeWire (each started privately).
// Each round starts every program once, in turn, so drift in the machine's load touches all
// of them alike.
//
// usage: bench_permissions_startup [ROUNDS]   (default 500)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testing/desktop.h"
#include "testing/environment.h"
#include "testing/process.h"
#include "testing/sound_server.h"
#include "testing/startup_timing.h"

int main(int argc, char** argv) {
  testing_support::isolateThisProcess();  // as the tests are run: no session of the user's is reached
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
  const std::string permissions = testing_support::program("kavri-permissions");

  // Homes as a desktop session has them: a runtime folder, no server named anywhere.
  testing_support::PrivateHome none, pulse, pipe;
  none.environment().unset("PULSE_SERVER");
  testing_support::SoundServer pulseServer(pulse, testing_support::SoundServerKind::pulseAudio);
  testing_support::SoundServer pipeServer(pipe, testing_support::SoundServerKind::pipeWire);

  std::vector<testing_support::TimedProgram> programs = {
      {"/bin/true", {"/bin/true"}, none.environment().entries()},
      {"kavri-permissions, no server", {permissions}, none.environment().entries()},
  };
  if (!pulseServer.unavailable())
    programs.push_back({"kavri-permissions, PulseAudio", {permissions}, pulse.environment().entries()});
  else
    std::printf("PulseAudio left out: %s\n", pulseServer.unavailable()->c_str());
  if (!pipeServer.unavailable())
    programs.push_back({"kavri-permissions, PipeWire", {permissions}, pipe.environment().entries()});
  else
    std::printf("PipeWire left out: %s\n", pipeServer.unavailable()->c_str());

  testing_support::compareStartUp(programs, rounds, 20);
  return 0;
}
