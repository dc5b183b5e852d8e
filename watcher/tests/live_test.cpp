#include "watcher/live.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/page.h"
#include "testing/temp_dir.h"
#include "watcher/tests/fake_machine.h"

namespace voxtrail {
namespace {

using testing_support::contents;
using testing_support::readFile;
using testing_support::TempDir;

constexpr const char* chrome = "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome";

class LiveLoopTest : public testing::Test {
 protected:
  TempDir dir;
  Settings settings;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::unique_ptr<Log> log;
  doubles::FakeMachine fake;
  doubles::FakePollClock clock;
  std::unique_ptr<Detector> detector;
  std::unique_ptr<LiveLoop> loop;

  ~LiveLoopTest() override {
    loop.reset();
    detector.reset();
    log.reset();
    std::fclose(out);
    std::fclose(err);
  }
  void begin() {
    log = std::make_unique<Log>((dir / "log").string(), true, err);
    detector = std::make_unique<Detector>(settings, *log, out);
    loop = std::make_unique<LiveLoop>(settings, *log, fake.machine, *detector, clock);
    loop->start();
  }
  // Polls `from` to `to`, 0.2 s apart.
  void polls(int from, int to) {
    for (int i = from; i <= to; ++i) {
      clock.sleep(pollInterval);
      loop->poll(i);
    }
  }
  // A browser showing a call with these names.
  void call(const std::vector<std::string>& names) {
    page = testing_support::build(testing_support::callPage(names));
    fake.browser("com.google.Chrome", 7, chrome, fake.plant(*page.root));
  }
  testing_support::Page page;
};

TEST_F(LiveLoopTest, WithoutAccessibilityOnlyTheMicrophoneIsRead) {
  fake.paths.executables[40] = "/Applications/zoom.us.app/Contents/MacOS/zoom.us";
  fake.audio.capturing = {40};
  call({"Alice", "Bob"});
  begin();
  EXPECT_EQ(fake.service.memory.prompts(), 0);
  polls(0, 4);
  EXPECT_EQ(contents(out), "{\"apps\":[\"zoom.us\"],\"type\":\"mic\"}\n");
  fake.paths.executables[41] = "/Applications/Brave Browser.app/Contents/MacOS/Brave Browser";
  fake.audio.capturing = {40, 41};
  polls(5, 5);  // read on every fifth poll
  polls(6, 9);
  fake.audio.capturing = {40};
  polls(10, 12);
  EXPECT_EQ(contents(out),
            "{\"apps\":[\"zoom.us\"],\"type\":\"mic\"}\n"
            "{\"apps\":[\"Brave Browser\",\"zoom.us\"],\"type\":\"mic\"}\n"
            "{\"apps\":[\"zoom.us\"],\"type\":\"mic\"}\n");
  EXPECT_EQ(fake.applications.queries, 0) << "no browser is looked at";
  EXPECT_EQ(fake.service.batchReads, 0);
  const std::string text = readFile(dir / "log");
  EXPECT_NE(text.find(" started: live, a poll every 0.2 s, ignoring no name\n"), std::string::npos);
  EXPECT_NE(text.find(" accessibility: not allowed\n"), std::string::npos);
  EXPECT_EQ(text.find("accessibility: allowed"), std::string::npos);
  EXPECT_NE(contents(err).find(" accessibility: not allowed\n"), std::string::npos);
}

TEST_F(LiveLoopTest, OnceAllowedDiscoveryStartsAtTheNextMultipleOfTen) {
  call({"Alice", "Bob"});
  settings.ignore = "me";
  begin();
  polls(0, 6);
  fake.service.memory.setTrusted(true);
  polls(7, 9);
  EXPECT_EQ(fake.applications.queries, 0);
  EXPECT_TRUE(loop->allowed());
  polls(10, 10);
  EXPECT_GT(fake.applications.queries, 0);
  EXPECT_NE(contents(out).find("\"type\":\"meet\""), std::string::npos);
  const std::string text = readFile(dir / "log");
  EXPECT_NE(text.find("ignoring your name"), std::string::npos);
  const size_t allowed = text.find(" accessibility: allowed\n");
  ASSERT_NE(allowed, std::string::npos);
  EXPECT_EQ(text.find(" accessibility: allowed\n", allowed + 1), std::string::npos) << "noted once";
  // The note carries the moment of poll 7, 1.6 s after the start.
  EXPECT_NE(text.find(localStamp(clock.start + 1600) + " accessibility: allowed"), std::string::npos);
}

TEST_F(LiveLoopTest, ThePromptIsAskedForOnTheFirstQueryOnly) {
  settings.prompt = true;
  begin();
  polls(0, 12);  // still not allowed: every poll asks again
  EXPECT_EQ(fake.service.memory.trustQueries(), 14);
  EXPECT_EQ(fake.service.memory.prompts(), 1);
  fake.service.memory.setTrusted(true);
  polls(13, 20);
  EXPECT_EQ(fake.service.memory.prompts(), 1);
}

TEST_F(LiveLoopTest, WhatTheTrustQueryChangedIsLoggedOnce) {
  settings.prompt = true;
  fake.service.note = "switched on; browsers started before now must be restarted to be seen";
  begin();
  polls(0, 2);
  const std::string text = readFile(dir / "log");
  const size_t note =
      text.find(" accessibility service: switched on; browsers started before now must be restarted");
  ASSERT_NE(note, std::string::npos) << text;
  EXPECT_EQ(text.find("accessibility service:", text.find('\n', note)), std::string::npos);
  EXPECT_LT(text.find(" accessibility: not allowed\n"), note) << "after the answer it explains";
}

TEST_F(LiveLoopTest, SamplingReadsTheFollowedTilesAgainEveryPoll) {
  fake.service.memory.setTrusted(true);
  call({"Alice", "Bob", "Carol"});
  begin();
  polls(0, 0);
  ASSERT_TRUE(detector->call());
  ASSERT_FALSE(detector->tracked().empty());
  const int afterDiscovery = fake.service.batchReads;
  polls(1, 1);
  EXPECT_GT(fake.service.batchReads, afterDiscovery) << "the tiles were captured again";
  // Every followed element is still known: the re-reading kept them seen.
  polls(2, 10);
  for (const Tracked& tile : detector->tracked()) {
    for (int64_t ref : tile.refs) EXPECT_TRUE(fake.elements.element(ref)) << ref;
  }
}

TEST_F(LiveLoopTest, ASampleFetchesEveryTileItReadsInOneRound) {
  fake.service.memory.setTrusted(true);
  call({"Alice", "Bob", "Carol", "Dave"});
  begin();
  polls(0, 0);
  ASSERT_TRUE(detector->call());
  std::vector<int> tiles;
  for (const int64_t ref : detector->reads()) {
    const std::optional<platform::Element> element = fake.elements.element(ref);
    ASSERT_TRUE(element) << ref;
    tiles.push_back(platform::memory::MemoryAccessibility::id(*element));
  }
  ASSERT_GE(tiles.size(), 4u) << "every other participant's tile is read";
  // On a discovery poll the round comes after the discovery: it reads the tiles just found.
  ASSERT_FALSE(fake.service.prefetchesEach.empty());
  EXPECT_EQ(fake.service.prefetchesEach.back().first, tiles) << "poll 0 reads the tiles it found";
  fake.service.prefetches.clear();
  fake.service.prefetchesEach.clear();
  polls(1, 1);
  ASSERT_EQ(fake.service.prefetchesEach.size(), 1u) << "one round for the whole sample";
  EXPECT_EQ(fake.service.prefetchesEach.front().first, tiles);
  EXPECT_EQ(fake.service.prefetchesEach.front().second, tileDepth);
  for (const auto& [id, levels, names] : fake.service.prefetches)
    EXPECT_EQ(std::count(tiles.begin(), tiles.end(), id), 0) << "tile " << id << " fetched on its own";
  EXPECT_FALSE(detector->tracked().front().changes.empty()) << "the sample read the tiles";
}

TEST_F(LiveLoopTest, ABrowserThatQuitsLeavesNothingInTheRegistry) {
  fake.service.memory.setTrusted(true);
  call({"Alice", "Bob"});
  begin();
  polls(0, 0);
  ASSERT_TRUE(detector->call());
  // The browser quits: its elements no longer read, and no application is listed.
  fake.applications.byBundle.clear();
  fake.service.memory.failBatches(true);
  polls(1, 30);
  EXPECT_TRUE(fake.elements.byRef().empty()) << "forgotten after the next discovery";
}

}  // namespace
}  // namespace voxtrail
