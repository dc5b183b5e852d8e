// Programs that run while the test talks to them: lines as they come, input held open until
// closed, and nothing left running when the test lets go.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/live_program.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/wait_until.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

TEST(LiveProgramTest, GivesLinesAsTheyComeAndHoldsTheInputOpenUntilClosed) {
  TempDir dir;
  LiveProgram program(
      {"/bin/sh", "-c", "echo one; printf 'tw'; sleep 0.2; echo o; read x; echo three; echo err >&2"},
      Environment::isolated(), dir / "err");
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.nextLine(5s), "one");
  // A line is whole only with its line feed.
  EXPECT_EQ(program.nextLine(5s), "two");
  // The program waits for input that has not closed: no line comes.
  EXPECT_EQ(program.nextLine(300ms), std::nullopt);
  EXPECT_EQ(program.wait(100ms), std::nullopt);
  program.closeInput();
  EXPECT_EQ(program.nextLine(5s), "three");
  EXPECT_EQ(program.wait(5s), 0);
  EXPECT_EQ(program.nextLine(100ms), std::nullopt);
  EXPECT_EQ(program.lines(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(program.errorOutput(), "err\n");
}

TEST(LiveProgramTest, LinesAlreadyWrittenAreTakenWithoutWaiting) {
  TempDir dir;
  // The marker is made only once both lines are in the pipe, so the test knows they are there
  // without guessing how long a loaded machine takes to write them.
  const auto marker = dir / "written";
  LiveProgram program({"/bin/sh", "-c", "echo a; echo b; : > \"$1\"; exec sleep 30", "sh", marker.string()},
                      Environment::isolated(), dir / "err");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(marker); }, 10s));
  EXPECT_EQ(program.nextLine(0ms), "a");
  EXPECT_EQ(program.nextLine(0ms), "b");
  EXPECT_EQ(program.nextLine(0ms), std::nullopt);
}

TEST(LiveProgramTest, WhatIsStillRunningIsStoppedWithItsGroup) {
  TempDir dir;
  pid_t pid = 0;
  {
    // The shell's child runs on in the same group when the shell itself is gone.
    LiveProgram program({"/bin/sh", "-c", "sleep 30 & echo $!; exec sleep 30"}, Environment::isolated(),
                        dir / "err");
    const auto child = program.nextLine(5s);
    ASSERT_TRUE(child);
    pid = std::stoi(*child);
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  // The background child is reparented (to init or a subreaper) and reaped there; give it a moment.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace testing_support
