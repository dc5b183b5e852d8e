#include "calendar/watch.h"

#include <gtest/gtest.h>
#include <atomic>

#include <thread>

#include "calendar/commands.h"
#include "calendar/tests/fake_loop_clock.h"
#include "platform/memory/calendar_store.h"

namespace calendar {
namespace {

using nlohmann::json;
using platform::memory::event;

constexpr double clockStart = 1741080600;  // the fake clock's first instant

struct Line {
  double at;
  json object;
};

class WatchTest : public testing::Test {
 protected:
  WatchTest() { service.events = {event("meeting", clockStart + 3600, clockStart + 5400)}; }

  void startWatch(double back = 3600, double ahead = 36 * 3600) {
    watch = std::make_shared<Watch>(back, ahead, service, loop, [this](const json& object) {
      lines.push_back({clock.elapsed(), object});
    });
    watch->start();
  }

  std::vector<Line> eventsLines() const {
    std::vector<Line> found;
    for (const Line& line : lines) {
      if (line.object["type"] == "events") found.push_back(line);
    }
    return found;
  }

  platform::memory::MemoryCalendarStore service;
  calendar_test::FakeLoopClock clock{clockStart};
  MainLoop loop{clock};
  std::shared_ptr<Watch> watch;
  std::vector<Line> lines;
};

TEST_F(WatchTest, StartReportsStatusThenEvents) {
  startWatch();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].object, json::parse(R"({"type":"status","access":"granted"})"));
  EXPECT_EQ(lines[1].object["type"], "events");
  ASSERT_EQ(lines[1].object["events"].size(), 1u);
  EXPECT_EQ(lines[1].object["events"][0]["id"], "meeting");
  ASSERT_EQ(service.queries.size(), 1u);
  EXPECT_EQ(service.queries[0].from, clockStart - 3600);
  EXPECT_EQ(service.queries[0].to, clockStart + 36 * 3600);
}

TEST_F(WatchTest, BurstOfChangesGivesOneReadASecondAfterTheLast) {
  startWatch();
  for (int i = 0; i < 10; ++i) {
    service.change();
    loop.runFor(0.05);
  }
  const double lastNotice = clockStart + 0.45;
  loop.runFor(0.9);
  EXPECT_EQ(eventsLines().size(), 1u);  // only the first report so far
  loop.runFor(2);
  const auto reads = eventsLines();
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_NEAR(reads[1].at, lastNotice + 1, 1e-6);
  EXPECT_EQ(lines.size(), 3u);  // no second status line: access did not change
}

TEST_F(WatchTest, AStormThatNeverPausesIsReportedEveryFewSeconds) {
  startWatch();
  // A notice every 1/8 s for 20 s: never the pause of a second the debounce waits for.
  for (int i = 0; i < 160; ++i) {
    service.change();
    loop.runFor(0.125);
  }
  loop.runFor(5);
  const auto reads = eventsLines();
  // The first read of the storm settleAtMost after its first notice, each later one as long
  // after the first notice it answers, and the last one settleFor after the storm.
  const std::vector<double> expected = {0, 3, 6, 9, 12, 15, 18, 20.875};
  ASSERT_EQ(reads.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(reads[i].at, clockStart + expected[i], 1e-6) << i;
}

TEST_F(WatchTest, TickDuringPendingReadGivesTwoReads) {
  startWatch();
  loop.runFor(299.5);
  service.change();
  loop.runFor(2);
  const auto reads = eventsLines();
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_NEAR(reads[1].at, clockStart + 300, 1e-6);
  EXPECT_NEAR(reads[2].at, clockStart + 300.5, 1e-6);
  EXPECT_EQ(service.refreshes, 1);
}

TEST_F(WatchTest, RefreshesEveryFiveMinutesWithAMovingWindow) {
  startWatch(0, 1800);
  loop.runFor(900.5);
  EXPECT_EQ(service.refreshes, 3);
  ASSERT_EQ(service.queries.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(service.queries[i].from, clockStart + 300.0 * static_cast<double>(i), 1e-6);
    EXPECT_NEAR(service.queries[i].to, service.queries[i].from + 1800, 1e-6);
  }
}

TEST_F(WatchTest, TheStoreLearnsEachWindowBeforeItIsRead) {
  startWatch(600, 7200);
  loop.runFor(300.5);
  ASSERT_EQ(service.windows.size(), 2u);
  ASSERT_EQ(service.queries.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(service.windows[i].first, service.queries[i].from);
    EXPECT_EQ(service.windows[i].second, service.queries[i].to);
  }
  EXPECT_NEAR(service.windows[1].first, clockStart + 300 - 600, 1e-6);
  // Without access there is no window to watch.
  service.status = platform::denied;
  service.change();
  loop.runFor(1.5);
  EXPECT_EQ(service.windows.size(), 2u);
}

TEST_F(WatchTest, AccessChangesAreReportedAndRenewTheStore) {
  startWatch();
  EXPECT_EQ(service.storesMade, 1);
  service.status = platform::denied;
  service.change();
  loop.runFor(1.5);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].object, json::parse(R"({"type":"status","access":"denied"})"));
  EXPECT_EQ(lines[3].object, json::parse(R"({"type":"events","events":[]})"));
  EXPECT_EQ(service.storesMade, 2);
  EXPECT_EQ(service.queries.size(), 1u);  // no query without access

  service.status = platform::fullAccess;
  service.change();
  loop.runFor(1.5);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4].object, json::parse(R"({"type":"status","access":"granted"})"));
  EXPECT_EQ(lines[5].object["events"].size(), 1u);
  EXPECT_EQ(service.storesMade, 3);
  ASSERT_EQ(service.queries.size(), 2u);
  EXPECT_EQ(service.queries[1].store, 3);
}

TEST_F(WatchTest, FirstReportWithoutAccess) {
  service.status = platform::notDetermined;
  startWatch();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].object["access"], "notDetermined");
  EXPECT_EQ(lines[1].object["events"], json::array());
  EXPECT_EQ(service.storesMade, 1);
}

TEST_F(WatchTest, HandlersOutliveTheWatcherHarmlessly) {
  startWatch();
  watch.reset();
  service.change();
  loop.runFor(400);
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(service.refreshes, 0);
}

TEST(AccessName, MapsEveryStatus) {
  const std::vector<std::string> names = {"notDetermined", "restricted", "denied",
                                          "granted",       "writeOnly",  "denied"};
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(accessName(static_cast<long>(i)), names[i]);
  EXPECT_EQ(accessName(-1), "denied");
}

// The completion comes on a thread of the service's own; only the loop's thread sets the flag.
class LateService : public platform::memory::MemoryCalendarStore {
 public:
  std::unique_ptr<platform::CalendarStore> newStore() override { return std::make_unique<LateStore>(*this); }
  std::thread answer;
  std::atomic<bool> answered{false};

 private:
  class LateStore : public platform::CalendarStore {
   public:
    explicit LateStore(LateService& owner) : owner_(owner) {}
    void requestFullAccess(platform::AccessCompletion completion) override {
      owner_.answer = std::thread([completion, this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        owner_.status = platform::fullAccess;
        owner_.answered = true;
        completion(true, std::nullopt);
      });
    }
    std::vector<platform::Event> events(platform::Instant, platform::Instant) override { return {}; }
    void refreshSourcesIfNecessary() override {}

   private:
    LateService& owner_;
  };
};

TEST(RequestAccess, WaitsForACompletionFromAnotherThread) {
  LateService service;
  service.status = platform::notDetermined;
  MainLoop loop(systemClock());
  requestAccess(service, loop);
  // Checked before joining: a request that returned at once would find no answer yet.
  EXPECT_TRUE(service.answered) << "requestAccess returned before its completion came";
  EXPECT_EQ(currentAccess(service), "granted");
  service.answer.join();
}

}  // namespace
}  // namespace calendar
