// kavri-keychain where no Secret Service can be reached: refusals never look for one, and the
// store's failure reaches standard error with status 4.

#include <gtest/gtest.h>

#include "testing/process.h"
#include "testing/temp_dir.h"

namespace keychain {
namespace {

using testing_support::run;

testing_support::RunOptions withEnv(std::string entry) {
  testing_support::RunOptions options;
  options.env.push_back(std::move(entry));
  return options;
}

TEST(KeychainNoBusTest, AnUnreachableBusIsAFailureWithTheLibrarysText) {
  testing_support::TempDir dir;
  const std::string bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "none").string();
  for (const char* command : {"get", "delete"}) {
    const auto result =
        run({testing_support::program("kavri-keychain"), command, "Kavri", "app"}, withEnv(bus));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(
        result.err.rfind(std::string("kavri-keychain: ") + (command[0] == 'g' ? "read: " : "delete: "), 0),
        0u)
        << result.err;
    EXPECT_NE(result.err.find("No such file or directory"), std::string::npos) << result.err;
  }
}

TEST(KeychainNoBusTest, RefusalsAreWrittenAsOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, "kavri-keychain: usage: kavri-keychain get|delete <service> app\n"},
      {{"get", "Kavri", "app", "more"}, "kavri-keychain: usage: kavri-keychain get|delete <service> app\n"},
      {{"get", "Kavri ", "app"}, "kavri-keychain: only Kavri's own item: account app, service Kavri\n"},
      {{"list", "Kavri", "app"}, "kavri-keychain: unknown command list\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {testing_support::program("kavri-keychain")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // A bus that would fail loudly if anything were asked.
    const auto result = run(argv, withEnv("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace keychain
