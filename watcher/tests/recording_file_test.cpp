// Where a recording may go: voxtrail recording on a private session whose accessibility bus is
// switched on (no browser needed: the polls record no page), into paths that are not a regular
// file of its own.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/browser.h"
#include "testing/desktop.h"
#include "testing/files.h"
#include "testing/needs.h"
#include "testing/process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class RecordingFileTest : public testing::Test {
 protected:
  void SetUp() override {
    home_.environment().unset("AT_SPI_BUS_ADDRESS");
    bus_.emplace(home_);
    KAVRI_NEEDS(*bus_);
    accessibility_.emplace(*bus_);
    KAVRI_NEEDS(*accessibility_);
  }

  testing_support::RunResult record(const fs::path& path) {
    testing_support::RunOptions options;
    options.environment = home_.environment();
    options.timeout = std::chrono::seconds(20);
    return testing_support::run(
        {testing_support::program("voxtrail"), "--snapshot", path.string(), "--seconds", "0"}, options);
  }

  void expectRefused(const fs::path& path) {
    const testing_support::RunResult result = record(path);
    EXPECT_FALSE(result.timedOut) << path;
    EXPECT_EQ(result.status, 2) << path;
    EXPECT_EQ(result.err, "voxtrail: cannot write " + path.string() + "\n");
    EXPECT_EQ(result.out, "");
  }

  testing_support::PrivateHome home_;
  std::optional<testing_support::PrivateBus> bus_;
  std::optional<testing_support::SessionAccessibility> accessibility_;
};

// An existing regular file is emptied and made private, as before.
TEST_F(RecordingFileTest, ARegularFileIsEmptiedAndMadePrivate) {
  const fs::path path = home_.root() / "call.snapshot";
  writeFile(path, std::string(10000, 'Q'));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  const testing_support::RunResult result = record(path);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(path).find('Q'), std::string::npos);
  EXPECT_EQ(readFile(path).rfind("{\"format\":\"voxtrail-snapshot\"", 0), 0u);
  EXPECT_EQ(modeOf(path), 0600u);
}

// A symbolic link is not followed: its target keeps its bytes and its bits.
TEST_F(RecordingFileTest, ASymbolicLinkIsNotFollowed) {
  const fs::path target = home_.root() / "notes.txt";
  writeFile(target, "keep\n");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  const fs::path link = home_.root() / "call.snapshot";
  fs::create_symlink(target, link);
  expectRefused(link);
  EXPECT_EQ(readFile(target), "keep\n");
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_TRUE(fs::is_symlink(link));
}

// A FIFO is neither waited for nor changed, with a reader at its other end or without one.
TEST_F(RecordingFileTest, AFifoIsRefusedWithoutWaiting) {
  const fs::path fifo = home_.root() / "call.snapshot";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  expectRefused(fifo);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  expectRefused(fifo);
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "something was written into the FIFO";
  ::close(reader);
  EXPECT_EQ(modeOf(fifo), 0644u);
}

// A device keeps its bits. Making one takes the privilege to: as an ordinary user, the null
// device itself stands in (its bits cannot be changed by one anyway).
TEST_F(RecordingFileTest, ADeviceKeepsItsBits) {
  const fs::path device = home_.root() / "null";
  const bool made = ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const fs::path path = made ? device : fs::path("/dev/null");
  const mode_t before = modeOf(path);
  expectRefused(path);
  EXPECT_EQ(modeOf(path), before);
}

// The recording is made, but a summary line that cannot be written is a failure.
TEST_F(RecordingFileTest, ASummaryThatCannotBeWrittenFails) {
  const fs::path path = home_.root() / "call.snapshot";
  testing_support::RunOptions options;
  options.environment = home_.environment();
  options.timeout = std::chrono::seconds(20);
  const testing_support::RunResult result = testing_support::run(
      {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh", testing_support::program("voxtrail"), "--snapshot",
       path.string(), "--seconds", "0"},
      options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "voxtrail: cannot write standard output\n");
  EXPECT_EQ(readFile(path).rfind("{\"format\":\"voxtrail-snapshot\"", 0), 0u);
}

TEST_F(RecordingFileTest, AFolderIsRefused) {
  const fs::path folder = home_.root() / "folder";
  fs::create_directory(folder);
  expectRefused(folder);
}

}  // namespace
