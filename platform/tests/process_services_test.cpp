#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process_paths.h"
#include "platform/running_applications.h"
#include "testing/environment.h"

namespace platform {
namespace {

TEST(ProcessPathsTest, AProcessOfNoApplicationHasNoPath) {
  // Entries of this machine's folders only: none names a test program of the build.
  auto paths = systemProcessPaths();
  EXPECT_FALSE(paths->applicationPath(::getpid()));
  EXPECT_FALSE(paths->applicationPath(0));
  EXPECT_FALSE(paths->applicationPath(-1));
  EXPECT_FALSE(paths->applicationPath(999'999'999));
}

// A path that is no entry (any more) shows its file name, without ".desktop".
TEST(ProcessPathsTest, TheDisplayNameOfAnUnknownPathIsItsFileName) {
  auto paths = systemProcessPaths();
  EXPECT_EQ(paths->displayName("/Applications/Google Chrome.app"), "Google Chrome.app");
  EXPECT_EQ(paths->displayName("/Applications/Arc.app/"), "Arc.app");
  EXPECT_EQ(paths->displayName("Plain"), "Plain");
  EXPECT_EQ(paths->displayName("/"), "/");
  EXPECT_EQ(paths->displayName(""), "");
  EXPECT_EQ(paths->displayName("/nowhere/applications/gone.desktop"), "gone");
  EXPECT_EQ(paths->displayName("/nowhere/.desktop"), ".desktop");
}

TEST(SystemServicesTest, ThisSystemHasNoBrowsersByBundleIdentifier) {
  // Browsers are found on the session's accessibility bus: a test has none.
  testing_support::Environment::isolated().applyToThisProcess();
  EXPECT_TRUE(systemRunningApplications()->running("com.google.Chrome").empty());
}

}  // namespace
}  // namespace platform
