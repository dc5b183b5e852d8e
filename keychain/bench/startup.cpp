// Start-up cost of the two one-shot helpers against /bin/true, measured side by side in one
// run: each round starts every program once, in turn, so drift in the machine's load touches
// all of them alike.
//
// usage: bench_keychain_startup [ROUNDS]   (default 2000; the helpers are looked for beside this binary)

#include <cstdlib>
#include <filesystem>

#include "testing/environment.h"
#include "testing/startup_timing.h"

int main(int argc, char** argv) {
  testing_support::isolateThisProcess();  // as the tests are run: no session of the user's is reached
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // A bare environment: no session bus to find, as for a helper refusing its arguments.
  const std::vector<std::string> bare = testing_support::Environment::isolated().entries();
  testing_support::compareStartUp(
      {
          {"/bin/true", {"/bin/true"}, bare},
          {"kavri-keychain (refused argument)",
           {(bin / "kavri-keychain").string(), "get", "Other", "app"},
           bare},
          {"kavri-keychain (usage)", {(bin / "kavri-keychain").string()}, bare},
          {"kavri-permissions", {(bin / "kavri-permissions").string()}, bare},
      },
      rounds, 50);
  return 0;
}
