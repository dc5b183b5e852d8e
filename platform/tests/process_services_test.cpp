#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/process_paths.h"
#include "platform/running_applications.h"

namespace platform {
namespace {

TEST(ProcessPathsTest, TheExecutableOfThisProcessIsItsProgram) {
  auto paths = systemProcessPaths();
  const std::optional<std::string> own = paths->executablePath(::getpid());
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(std::filesystem::path(*own).filename(), "platform_process_tests");
}

TEST(ProcessPathsTest, AProcessThatDoesNotExistHasNoPath) {
  auto paths = systemProcessPaths();
  EXPECT_FALSE(paths->executablePath(0));
  EXPECT_FALSE(paths->executablePath(-1));
  EXPECT_FALSE(paths->executablePath(999'999'999));
}

TEST(ProcessPathsTest, TheDisplayNameIsTheLastComponent) {
  auto paths = systemProcessPaths();
  EXPECT_EQ(paths->displayName("/Applications/Google Chrome.app"), "Google Chrome.app");
  EXPECT_EQ(paths->displayName("/Applications/Arc.app/"), "Arc.app");
  EXPECT_EQ(paths->displayName("Plain"), "Plain");
  EXPECT_EQ(paths->displayName("/"), "/");
  EXPECT_EQ(paths->displayName(""), "");
}

TEST(SystemServicesTest, ThisSystemHasNoBrowsersByBundleIdentifier) {
  EXPECT_TRUE(systemRunningApplications()->running("com.google.Chrome").empty());
}

}  // namespace
}  // namespace platform
