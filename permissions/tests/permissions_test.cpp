#include <gtest/gtest.h>

#include "permissions/permissions.h"
#include "platform/accessibility.h"
#include "platform/memory/accessibility.h"
#include "platform/permission_preflight.h"
#include "testing/process.h"

namespace permissions {
namespace {

class FixedPreflight final : public platform::PermissionPreflight {
 public:
  explicit FixedPreflight(std::optional<int> answer) : answer_(answer) {}
  std::optional<int> audioCapture() override { return answer_; }

 private:
  std::optional<int> answer_;
};

TEST(PermissionsTest, PreflightAnswersMapToTheFourStates) {
  EXPECT_EQ(systemAudio(0), "granted");
  EXPECT_EQ(systemAudio(1), "denied");
  EXPECT_EQ(systemAudio(2), "notDetermined");
  EXPECT_EQ(systemAudio(3), "unknown");
  EXPECT_EQ(systemAudio(-1), "unknown");
  EXPECT_EQ(systemAudio(std::nullopt), "unknown");
}

TEST(PermissionsTest, TheLineHasSortedKeysAndBothAnswers) {
  platform::memory::MemoryAccessibility accessibility;
  FixedPreflight granted(0), missing(std::nullopt);
  EXPECT_EQ(report(missing, accessibility), "{\"accessibility\":false,\"systemAudio\":\"unknown\"}\n");
  accessibility.setTrusted(true);
  EXPECT_EQ(report(granted, accessibility), "{\"accessibility\":true,\"systemAudio\":\"granted\"}\n");
  EXPECT_EQ(accessibility.prompts(), 0);
  EXPECT_EQ(accessibility.trustQueries(), 2);  // one for each line
}

// In the test process's own environment (isolated by the tests' main) no session answers, so
// the answer is this system's without one, never the user's accessibility setting.
TEST(PermissionsTest, ThisSystemHasNeitherService) {
  EXPECT_FALSE(platform::systemAccessibility()->isTrusted());
}

TEST(PermissionsTest, TheProgramWritesOneLineWhateverItsArguments) {
  const std::string expected = "{\"accessibility\":false,\"systemAudio\":\"unknown\"}\n";
  const std::vector<std::vector<std::string>> argumentLists = {{}, {"--prompt"}, {"a", "b", ""}};
  for (const auto& arguments : argumentLists) {
    std::vector<std::string> argv = {testing_support::program("kavri-permissions")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const testing_support::RunResult result = testing_support::run(argv);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
  }
}

// Nothing here can fail, not even the output: the status stays 0 when it cannot be written.
TEST(PermissionsTest, AnOutputThatCannotBeWrittenLeavesTheStatusAt0) {
  for (const char* redirect : {">/dev/full", ">&-"}) {
    const testing_support::RunResult result =
        testing_support::run({"/bin/sh", "-c", std::string("exec \"$0\" ") + redirect,
                              testing_support::program("kavri-permissions")});
    EXPECT_EQ(result.status, 0) << redirect;
    EXPECT_EQ(result.err, "") << redirect;
  }
}

}  // namespace
}  // namespace permissions
