#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "shared/log.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace voxtrail {
namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

using testing_support::contents;

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override { std::fclose(err); }

  TempDir dir;
  std::string path = (dir / "voxtrail.log").string();
  std::FILE* err = std::tmpfile();
};

TEST_F(LogTest, FileShowsEachChangeOfAKindsTextOnceWithoutNames) {
  {
    Log log(path, false, err);
    log.note("started", "replay of 3 polls", 1999);
    log.note("started", "replay of 3 polls", 2000);
    log.note("tiles", "A", "alice", 3000);
    log.note("tiles", "A", "bob", 3001);
    log.note("tiles", "B", 4000);
    log.note("tiles", "A", 5000);
    log.note("started", "again", 6000);
  }
  EXPECT_EQ(readFile(path),
            "1970-01-01 00:00:01.999 started: replay of 3 polls\n"
            "1970-01-01 00:00:03.000 tiles: A\n"
            "1970-01-01 00:00:04.000 tiles: B\n"
            "1970-01-01 00:00:05.000 tiles: A\n"
            "1970-01-01 00:00:06.000 started: again\n");
  EXPECT_EQ(contents(err), "") << "standard error is used only with --debug";
}

TEST_F(LogTest, DebugLinesShowEachChangeOfTextOrNames) {
  {
    Log log(path, true, err);
    log.note("tiles", "A", "alice", 1000);
    log.note("tiles", "A", "alice", 1001);
    log.note("tiles", "A", "bob", 1002);
    log.note("tiles", "A", 1003);
    log.note("tiles", "A", 1004);
  }
  EXPECT_EQ(readFile(path), "1970-01-01 00:00:01.000 tiles: A\n");
  EXPECT_EQ(contents(err),
            "1970-01-01 00:00:01.000 tiles: A [alice]\n"
            "1970-01-01 00:00:01.002 tiles: A [bob]\n"
            "1970-01-01 00:00:01.003 tiles: A\n");
}

TEST_F(LogTest, WithoutAPathOnlyDebugLinesAreWritten) {
  Log log(std::nullopt, true, err);
  log.note("accessibility", "allowed", 0);
  log.note("accessibility", "allowed", 1);
  EXPECT_EQ(contents(err), "1970-01-01 00:00:00.000 accessibility: allowed\n");
}

TEST_F(LogTest, AppendsToAnExistingFile) {
  writeFile(path, "old line\n");
  {
    Log log(path, false, err);
    log.note("started", "x", 0);
  }
  EXPECT_EQ(readFile(path), "old line\n1970-01-01 00:00:00.000 started: x\n");
}

TEST_F(LogTest, CreatesMissingFolders) {
  const std::string nested = (dir / "a" / "b" / "c" / "voxtrail.log").string();
  {
    Log log(nested, false, err);
    EXPECT_TRUE(std::filesystem::exists(nested)) << "created before the first note";
    log.note("started", "x", 0);
  }
  EXPECT_EQ(readFile(nested), "1970-01-01 00:00:00.000 started: x\n");
}

TEST_F(LogTest, AnUnopenablePathOnlyCostsTheFileLines) {
  writeFile(dir / "plain", "not a folder");
  for (const std::string& bad : {(dir / "plain" / "voxtrail.log").string(), dir.path().string()}) {
    Log log(bad, true, err);
    log.note("started", "x", 0);
  }
  EXPECT_EQ(readFile(dir / "plain"), "not a folder");
  EXPECT_EQ(contents(err), "1970-01-01 00:00:00.000 started: x\n1970-01-01 00:00:00.000 started: x\n");
}

// The content of a log file of `size` bytes: 'x' everywhere, a line feed at each given offset.
std::string logOf(size_t size, std::initializer_list<size_t> lineFeeds) {
  std::string text(size, 'x');
  for (size_t at : lineFeeds) text[at] = '\n';
  return text;
}

TEST_F(LogTest, AFileOverTheLimitKeepsItsLastQuarterFromALineStart) {
  const size_t size = 4'000'001, keptFrom = size - 1'000'000;
  const std::string before = logOf(size, {100, keptFrom + 10, keptFrom + 20});
  writeFile(path, before);
  { Log log(path, false, err); }
  EXPECT_EQ(readFile(path), before.substr(keptFrom + 11));
}

TEST_F(LogTest, ALineFeedAtTheStartOfTheKeptPartIsDroppedAlone) {
  const size_t size = 4'500'000, keptFrom = size - 1'000'000;
  const std::string before = logOf(size, {keptFrom - 1, keptFrom});
  writeFile(path, before);
  { Log log(path, false, err); }
  EXPECT_EQ(readFile(path), before.substr(keptFrom + 1));
}

TEST_F(LogTest, KeptBytesWithoutALineFeedStayWhole) {
  const size_t size = 4'000'001;
  const std::string before = logOf(size, {5});
  writeFile(path, before);
  {
    Log log(path, false, err);
    log.note("started", "x", 0);
  }
  EXPECT_EQ(readFile(path), before.substr(size - 1'000'000) + "1970-01-01 00:00:00.000 started: x\n");
}

TEST_F(LogTest, AFileAtTheLimitIsLeftAlone) {
  const std::string before = logOf(4'000'000, {10, 3'500'000});
  writeFile(path, before);
  { Log log(path, false, err); }
  EXPECT_EQ(readFile(path), before);
}

TEST(ShownTest, ControlAndReorderingCharactersAreEscaped) {
  const struct {
    std::string_view text, shown;
  } cases[] = {
      {"Alice Example", "Alice Example"},
      {"Zoë 李 😀", "Zoë 李 😀"},
      {"\x1b]0;owned\x07", "\\u001b]0;owned\\u0007"},
      {"line\nfeed\ttab\rreturn", "line\\u000afeed\\u0009tab\\u000dreturn"},
      {std::string_view("nul\0byte", 8), "nul\\u0000byte"},
      {"del\x7f", "del\\u007f"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},                               // C1 control sequence introducer
      {"evil\u202egpj.exe", "evil\\u202egpj.exe"},  // right-to-left override
      {"\u2066\u2067\u2068\u2069\u200e\u200f\u061c", "\\u2066\\u2067\\u2068\\u2069\\u200e\\u200f\\u061c"},
      {"\u202a\u202b\u202c\u202d", "\\u202a\\u202b\\u202c\\u202d"},
      {"bad\xff\xc3", "bad\\xff\\xc3"},  // not UTF-8
      {"\xe2\x80", "\\xe2\\x80"},        // a sequence cut short
      {"\xc0\x9b", "\\xc0\\x9b"},        // an overlong control
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(voxtrail::shown(text), shown) << text;
}

TEST_F(LogTest, PageTextIsWrittenEscapedToTheFileAndTheTerminal) {
  {
    Log log(path, true, err);
    log.note("tiles", "1 tile: Mallory\x1b[2J\u202e", "Mallory\x07", 1000);
  }
  EXPECT_EQ(readFile(path), "1970-01-01 00:00:01.000 tiles: 1 tile: Mallory\\u001b[2J\\u202e\n");
  EXPECT_EQ(contents(err),
            "1970-01-01 00:00:01.000 tiles: 1 tile: Mallory\\u001b[2J\\u202e [Mallory\\u0007]\n");
}

TEST(LocalStampTest, FormatsLocalTimeWithMilliseconds) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(localStamp(0), "1970-01-01 00:00:00.000");
  EXPECT_EQ(localStamp(1999), "1970-01-01 00:00:01.999");
  EXPECT_EQ(localStamp(1'700'000'000'123), "2023-11-14 22:13:20.123");
  // Before 1970 the milliseconds still count forward from the whole second.
  EXPECT_EQ(localStamp(-1), "1969-12-31 23:59:59.999");
  EXPECT_EQ(localStamp(-1000), "1969-12-31 23:59:59.000");
  EXPECT_EQ(localStamp(-1001), "1969-12-31 23:59:58.999");
  setenv("TZ", "XYZ-2", 1);  // two hours east of UTC
  tzset();
  EXPECT_EQ(localStamp(1999), "1970-01-01 02:00:01.999");
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(LocalStampTest, ExtremeMomentsAreStillDates) {
  // Every millisecond count has a calendar date (years far beyond 9999 keep all their digits),
  // so the stamp never falls back to the zero text.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(localStamp(std::numeric_limits<int64_t>::max()), "292278994-08-17 07:12:55.807");
  EXPECT_EQ(localStamp(std::numeric_limits<int64_t>::min()), "-292275055-05-16 16:47:04.192");
  EXPECT_EQ(localStamp(253'402'300'799'999), "9999-12-31 23:59:59.999");
  EXPECT_EQ(localStamp(253'402'300'800'000), "10000-01-01 00:00:00.000");
}

}  // namespace
}  // namespace voxtrail
