// kavri-calendar on a session bus that never answers: silent from the first byte, or one that
// authenticates and then leaves Hello unanswered. The bus check's bound holds from the first
// byte and is paid once: status, events and request end after about 5 s, reporting no access.

#include <gtest/gtest.h>

#include <chrono>

#include "testing/desktop.h"
#include "testing/process.h"
#include "testing/silent_bus.h"

namespace {

using Clock = std::chrono::steady_clock;
using Silence = testing_support::SilentBus::Silence;

TEST(SilentBus, StatusEventsAndRequestEndWithinOneBusCheck) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"status"}, 0, "{\"access\":\"restricted\",\"type\":\"status\"}\n", ""},
      {{"events", "--from", "2025-03-04T09:00:00Z", "--to", "2025-03-05T09:00:00Z"},
       1,
       "{\"message\":\"Calendar access is restricted.\",\"type\":\"error\"}\n",
       ""},
      // Asking, then a fresh status: still one check's time.
      {{"request"},
       0,
       "{\"access\":\"restricted\",\"type\":\"status\"}\n",
       "kavri-calendar: no calendar server answers on the session bus\n"},
  };
  for (const Silence silence :
       {Silence::fromTheStart, Silence::afterAuthentication, Silence::afterAnonymousAuthentication}) {
    testing_support::PrivateHome home;
    testing_support::SilentBus bus(home.runtime() / "bus", silence);
    ASSERT_TRUE(bus.listening());
    home.environment().set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args[0] + " " + testing_support::SilentBus::describe(silence));
      std::vector<std::string> argv = {testing_support::program("kavri-calendar")};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      testing_support::RunOptions options;
      options.environment = home.environment();
      options.timeout = std::chrono::seconds(20);
      const Clock::time_point start = Clock::now();
      const testing_support::RunResult result = testing_support::run(argv, options);
      const Clock::duration took = Clock::now() - start;
      EXPECT_FALSE(result.timedOut);
      // The check waits 5 s; twice that, or the library's 25 s for Hello, is a fault.
      EXPECT_GE(took, std::chrono::milliseconds(4500));
      EXPECT_LT(took, std::chrono::milliseconds(8000));
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.out, c.out);
      EXPECT_EQ(result.err, c.err);
    }
  }
}

}  // namespace
