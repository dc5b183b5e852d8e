// Runs the built voxtrail program: the start-up checks, recording and live watching on a
// machine without an accessibility service.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/lost_output.h"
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
                         testing::Values("-1", "inf", "nan", " 1", "1 ", "abc", "", "1e400", "--debug",
                                         "0x10"));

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

// ---- Where the output goes.

const std::string outputMessage = "voxtrail: cannot write standard output\n";

std::string example() {
  return testing_support::sourceFile("examples/call.snapshot").string();
}

// voxtrail with its standard output redirected as `redirect` says, through a shell.
testing_support::RunResult voxtrailWithOutput(const std::string& redirect, std::vector<std::string> arguments,
                                              const testing_support::RunOptions& options = {}) {
  arguments.insert(arguments.begin(), program("voxtrail"));
  return testing_support::runWithOutput(redirect, std::move(arguments), options);
}

class LostOutputTest : public testing::TestWithParam<std::string> {};

// Events that cannot be written are a failure: told on standard error, with status 1.
TEST_P(LostOutputTest, AReplayWhoseEventsCannotBeWrittenFails) {
  const auto result = voxtrailWithOutput(GetParam(), {"--replay", example()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, outputMessage);
  // A replay that has nothing to write loses nothing.
  TempDir dir;
  writeFile(dir / "empty.snapshot", "{\"polls\":[]}");
  const auto empty = voxtrailWithOutput(GetParam(), {"--replay", (dir / "empty.snapshot").string()});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.err, "");
}

// Live watching has nobody to watch for once its output is gone: it ends by itself, long
// before the host would close its input.
TEST_P(LostOutputTest, LiveWatchingEndsWhenItsOutputIsGone) {
  testing_support::RunOptions options;
  options.closeInputAfter = std::chrono::seconds(15);
  options.timeout = std::chrono::seconds(30);
  const auto started = std::chrono::steady_clock::now();
  const auto result = voxtrailWithOutput(GetParam(), {}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, outputMessage);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(Outputs, LostOutputTest, testing_support::lostOutputs(),
                         testing_support::lostOutputName);

// With standard output closed, the log file opened at start must not take its place.
TEST(LostOutputTest, TheLogNeverTakesTheClosedOutputsPlace) {
  TempDir dir;
  const auto log = dir / "voxtrail.log";
  const auto result = voxtrailWithOutput(">&-", {"--replay", example(), "--log", log.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(readFile(log).find("\"type\""), std::string::npos) << "events in the log";
  EXPECT_NE(readFile(log).find(" started: replay of 120 polls"), std::string::npos);
}

// ---- The log file: only a regular file of its own.

TEST(LogFileTest, AFifoIsNeitherReadNorWaitedFor) {
  TempDir dir;
  const auto fifo = dir / "log.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing_support::RunOptions options;
  options.timeout = std::chrono::seconds(10);
  const auto replayed = run({program("voxtrail"), "--replay", example(), "--log", fifo.string()}, options);
  EXPECT_FALSE(replayed.timedOut);
  EXPECT_EQ(replayed.status, 0);
  EXPECT_NE(replayed.out.find("\"speaker\""), std::string::npos);
  // Live watching starts too, and ends when its input does.
  const auto live = run({program("voxtrail"), "--log", fifo.string()}, options);
  EXPECT_FALSE(live.timedOut);
  EXPECT_EQ(live.status, 0);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(LogFileTest, ASymbolicLinkIsNotFollowed) {
  TempDir dir;
  writeFile(dir / "other", "someone else's\n");
  std::filesystem::create_symlink(dir / "other", dir / "voxtrail.log");
  const auto result =
      run({program("voxtrail"), "--replay", example(), "--log", (dir / "voxtrail.log").string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile(dir / "other"), "someone else's\n");
}

// The recording a replay reads is never its log: appended to, it would be no recording.
TEST(LogFileTest, TheRecordingIsNeverTheLog) {
  TempDir dir;
  const auto recording = dir / "call.snapshot";
  std::filesystem::copy_file(example(), recording);
  std::filesystem::create_hard_link(recording, dir / "same");
  const std::string before = readFile(recording);
  for (const std::string& log :
       {recording.string(), (dir / "same").string(), (dir / "." / "call.snapshot").string()}) {
    const auto result = run({program("voxtrail"), "--replay", recording.string(), "--log", log, "--debug"});
    EXPECT_EQ(result.status, 0) << log;
    EXPECT_NE(result.err.find(" log: none this run: its file is the recording\n"), std::string::npos) << log;
    EXPECT_EQ(readFile(recording), before) << log;
  }
  // Nor a recording about to be written: no file of that name is made for the log.
  const auto planned = dir / "planned.snapshot";
  const auto result = run({program("voxtrail"), "--snapshot", planned.string(), "--log", planned.string()});
  EXPECT_EQ(result.status, 2);
  EXPECT_FALSE(std::filesystem::exists(planned));
}

// ---- An unusable command line.

TEST(CommandLineTest, AStrategyThatIsNoneIsRefusedBeforeAnythingIsOpened) {
  TempDir dir;
  const auto log = dir / "voxtrail.log";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--replay", example(), "--strategy", "bogus", "--log", log.string()},
        std::vector<std::string>{"--strategy", "Labels", "--log", log.string()},
        std::vector<std::string>{"--snapshot", (dir / "r").string(), "--strategy", "", "--log",
                                 log.string()}}) {
    std::vector<std::string> argv{program("voxtrail")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = run(argv);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "voxtrail: --strategy takes class, layout, labels or repeated\n");
  }
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_FALSE(std::filesystem::exists(dir / "r"));
  for (const char* strategy : {"class", "layout", "labels", "repeated"}) {
    const auto result = run({program("voxtrail"), "--replay", example(), "--strategy", strategy});
    EXPECT_EQ(result.status, 0) << strategy;
    EXPECT_EQ(result.err, "") << strategy;
  }
}

}  // namespace
