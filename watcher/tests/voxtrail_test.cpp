// Runs the built voxtrail program: the start-up checks, recording and live watching on a
// machine without an accessibility service.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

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

// --help and --version answer on standard output and touch nothing: no log is created.
TEST(InfoTest, HelpAndVersionWriteOnlyToStandardOutput) {
  TempDir dir;
  const auto log = dir / "voxtrail.log";
  const auto help =
      run({program("voxtrail"), "--log", log.string(), "--help", "--snapshot", (dir / "r").string()});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: voxtrail ", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--probe-class C"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const auto version = run({program("voxtrail"), "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("voxtrail ", 0), 0u);
  EXPECT_EQ(version.out.back(), '\n');
  EXPECT_EQ(version.err, "");
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_FALSE(std::filesystem::exists(dir / "r"));
}

// Taken as an option's value, "--help" is that value: here a log file name, and a recording
// length that is not a number.
TEST(InfoTest, HelpAsAValueKeepsItsMeaning) {
  TempDir dir;
  testing_support::RunOptions options;
  options.cwd = dir.path();
  const auto result =
      run({program("voxtrail"), "--log", "--help", "--snapshot", "r", "--seconds", "--version"}, options);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, secondsMessage);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "--help"));
}

const std::string notAllowed = "voxtrail: Accessibility is not allowed, so there is nothing to record\n";

class RecordingTest : public testing::TestWithParam<std::vector<std::string>> {};

// This machine has no accessibility service, so no recording is ever allowed.
TEST_P(RecordingTest, WithoutAccessibilityEndsWithStatus2AndCreatesNoFile) {
  TempDir dir;
  testing_support::RunOptions options;
  options.cwd = dir.path();
  std::vector<std::string> argv{program("voxtrail")};
  argv.insert(argv.end(), GetParam().begin(), GetParam().end());
  const auto result = run(argv, options);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, notAllowed);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "rec.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, RecordingTest,
    testing::Values(std::vector<std::string>{"--snapshot", "rec.json"},
                    std::vector<std::string>{"--snapshot", "rec.json", "--seconds", "1e1"},
                    std::vector<std::string>{"--snapshot", "rec.json", "--seconds", "-0"}));

TEST(RecordingTest, AnExistingFileIsLeftAsItWas) {
  TempDir dir;
  writeFile(dir / "rec.json", "keep");
  const auto result = run({program("voxtrail"), "--snapshot", (dir / "rec.json").string()});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(readFile(dir / "rec.json"), "keep");
}

class LiveEndTest : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(LiveEndTest, InputAtItsEndFromTheStartEndsAtOnceWithStatus0) {
  std::vector<std::string> argv{program("voxtrail")};
  argv.insert(argv.end(), GetParam().begin(), GetParam().end());
  const auto started = std::chrono::steady_clock::now();
  const auto result = run(argv);
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(CommandLines, LiveEndTest,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"--seconds", "-1", "--replay"},
                                         std::vector<std::string>{"--prompt", "--ignore", "Me"}));

TEST(LiveTest, RunsUntilTheHostClosesItsInput) {
  TempDir dir;
  const auto log = dir / "voxtrail.log";
  testing_support::RunOptions options;
  options.closeInputAfter = std::chrono::milliseconds(1200);
  const auto started = std::chrono::steady_clock::now();
  const auto result = run({program("voxtrail"), "--log", log.string(), "--debug"}, options);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(result.timedOut);
  EXPECT_GE(took, std::chrono::milliseconds(1200)) << "it kept running while the input was open";
  // The first poll reads the microphone users (none on this machine), and later ones see no change.
  EXPECT_EQ(result.out, "{\"apps\":[],\"type\":\"mic\"}\n");

  const std::string text = readFile(log);
  const size_t startedAt = text.find(" started: live, a poll every 0.2 s, ignoring no name\n");
  const size_t refused = text.find(" accessibility: not allowed\n");
  ASSERT_NE(startedAt, std::string::npos) << text;
  ASSERT_NE(refused, std::string::npos) << text;
  EXPECT_LT(startedAt, refused);
  EXPECT_EQ(text.find("accessibility: allowed"), std::string::npos) << text;
  EXPECT_NE(result.err.find(" started: live, a poll every 0.2 s, ignoring no name\n"), std::string::npos);
  EXPECT_NE(result.err.find(" accessibility: not allowed\n"), std::string::npos);
}

}  // namespace
