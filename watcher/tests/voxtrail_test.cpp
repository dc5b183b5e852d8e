// Runs the built voxtrail program: the start-up checks and the modes this build lacks.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/process.h"

namespace {

using testing_support::program;
using testing_support::readFile;
using testing_support::run;
using testing_support::TempDir;
using testing_support::writeFile;

const std::string secondsMessage = "voxtrail: --seconds takes a number of seconds, 0 or more\n";

class BadSecondsTest : public testing::TestWithParam<std::string> {};

TEST_P(BadSecondsTest, EndsWithStatus2AndCreatesNoSnapshot) {
  TempDir dir;
  const std::string path = (dir / "rec.json").string();
  const auto result = run({program("voxtrail"), "--snapshot", path, "--seconds", GetParam()});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, secondsMessage);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Values, BadSecondsTest,
                         testing::Values("-1", "inf", "nan", " 1", "1 ", "abc", "", "1e400", "--debug"));

TEST(BadSecondsTest, AnExistingSnapshotIsNotEmptied) {
  TempDir dir;
  writeFile(dir / "rec.json", "keep");
  const auto result =
      run({program("voxtrail"), "--seconds", "-0.5", "--snapshot", (dir / "rec.json").string()});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(readFile(dir / "rec.json"), "keep");
}

TEST(StartUpTest, TheLogFileIsCreatedBeforeTheModeIsChosen) {
  TempDir dir;
  const auto log = dir / "logs" / "deep" / "voxtrail.log";
  const auto result =
      run({program("voxtrail"), "--log", log.string(), "--snapshot", (dir / "r").string(), "--seconds", "x"});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(std::filesystem::is_regular_file(log));
}

TEST(StartUpTest, ALogPathOfDashDashDebugIsAFileName) {
  TempDir dir;
  testing_support::RunOptions options;
  options.cwd = dir.path();
  const auto result =
      run({program("voxtrail"), "--log", "--debug", "--snapshot", "r", "--seconds", "-1"}, options);
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "--debug"));
  EXPECT_FALSE(std::filesystem::exists(dir / "r"));
}

struct PendingCase {
  std::vector<std::string> arguments;
  std::string message;
};

void PrintTo(const PendingCase& c, std::ostream* os) {
  for (const auto& a : c.arguments) *os << '"' << a << "\" ";
}

class PendingModeTest : public testing::TestWithParam<PendingCase> {};

TEST_P(PendingModeTest, SaysItIsMissingAndFails) {
  TempDir dir;
  testing_support::RunOptions options;
  options.cwd = dir.path();
  std::vector<std::string> argv{program("voxtrail")};
  argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const auto result = run(argv, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, GetParam().message);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "rec.json")) << "no recording is pretended";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PendingModeTest,
    testing::Values(PendingCase{{}, "voxtrail: live watching is not available in this build\n"},
                    PendingCase{{"--snapshot", "rec.json", "--seconds", "1e1"},
                                "voxtrail: recording is not available in this build\n"},
                    PendingCase{{"--snapshot", "rec.json", "--seconds", "-0"},
                                "voxtrail: recording is not available in this build\n"},
                    PendingCase{{"--seconds", "-1", "--replay"},
                                "voxtrail: live watching is not available in this build\n"}));

}  // namespace
