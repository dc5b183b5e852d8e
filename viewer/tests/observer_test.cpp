// The replay's observer, which the viewer is built on: called once after every poll with
// what the detector was given, and changing nothing the replay writes.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "viewer/tests/fixture.h"
#include "watcher/replay.h"
#include "watcher/tests/replay_capture.h"

namespace voxtrail {
namespace {

struct Seen {
  size_t index;
  int64_t at;
  bool discovery;
  size_t areas;     // decoded areas, or SIZE_MAX when none were given
  int64_t tileRef;  // what the lookup answered for Bob's tile box (0: nothing)
  const Detector* detector;
  size_t tracked;
};

// The replay of `bytes` through the observer, and what it wrote.
Captured observed(const simdjson::padded_string& bytes, const Settings& settings, std::vector<Seen>& seen) {
  const auto watched = [&seen](const simdjson::padded_string& text, const std::string& path,
                               const Settings& options, Log& log, std::FILE* out, std::FILE* err) {
    return replayObserved(text, path, options, log, out, err, [&seen](const ReplayedPoll& poll) {
      const Node* tile = (*poll.lookup)(200);
      seen.push_back({poll.index, poll.at, poll.discovery, poll.areas ? poll.areas->size() : SIZE_MAX,
                      tile ? tile->ref : 0, poll.detector, poll.detector->tracked().size()});
    });
  };
  return capture(watched, bytes, settings);
}

// The notes with the "started" note first, where voxtrail writes it: an observed replay
// may note it only once it knows the number of polls.
std::string startedFirst(const std::string& notes) {
  std::string started, rest;
  size_t start = 0;
  while (start < notes.size()) {
    size_t end = notes.find('\n', start);
    end = end == std::string::npos ? notes.size() : end + 1;
    const std::string line = notes.substr(start, end - start);
    (line.find(" started: ") != std::string::npos ? started : rest) += line;
    start = end;
  }
  return started + rest;
}

TEST(ReplayObserver, SeesEveryPollAfterTheDetectorAndChangesNothing) {
  const simdjson::padded_string bytes(test::fixtureRecording());
  // By default the first discovery follows the two other tiles from poll 0; the fixture's
  // controls carry no names, so the labels strategy finds no tile to follow.
  Settings labels;
  labels.only = "labels";
  for (const auto& [settings, followed] : {std::pair{Settings{}, size_t{2}}, std::pair{labels, size_t{0}}}) {
    std::vector<Seen> seen;
    const Captured watched = observed(bytes, settings, seen);
    const Captured plain = capture(replaySnapshot, bytes, settings);
    EXPECT_EQ(watched.status, 0);
    EXPECT_EQ(watched.out, plain.out);
    EXPECT_EQ(startedFirst(watched.err), plain.err);
    EXPECT_NE(plain.err.find(" started: replay of 60 polls"), std::string::npos);

    ASSERT_EQ(seen.size(), static_cast<size_t>(test::fixturePolls));
    std::set<const Detector*> detectors;
    for (size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(seen[i].index, i);
      EXPECT_EQ(seen[i].at, test::fixtureStart + 200 * static_cast<int64_t>(i));
      EXPECT_EQ(seen[i].discovery, i % rediscoverEvery == 0);
      EXPECT_EQ(seen[i].areas, i % rediscoverEvery == 0 ? 1u : SIZE_MAX);
      EXPECT_EQ(seen[i].tileRef, 200);  // discovery polls and the others alike
      EXPECT_EQ(seen[i].tracked, followed);
      detectors.insert(seen[i].detector);
    }
    EXPECT_EQ(detectors.size(), 1u);
  }
}

// Whether each poll's sample read the tiles comes with the poll: every sample reads them but
// those that begin with the call's tab hidden. Here the tab is never in front, so each sample
// that decides on a new speaker sees it go behind, and each discovery, finding the page, shows
// it again.
TEST(ReplayObserver, SaysWhetherTheSampleReadTheTiles) {
  const simdjson::padded_string bytes(
      test::fixtureRecording([](int, nlohmann::json& poll) { poll["inFront"] = false; }));
  std::vector<std::pair<bool, bool>> seen;  // hidden after the poll, and sampled
  std::vector<bool> discovery;
  const auto watched = [&](const simdjson::padded_string& text, const std::string& path,
                           const Settings& options, Log& log, std::FILE* out, std::FILE* err) {
    return replayObserved(text, path, options, log, out, err, [&](const ReplayedPoll& poll) {
      seen.emplace_back(poll.detector->hidden(), poll.sampled);
      discovery.push_back(poll.discovery);
    });
  };
  ASSERT_EQ(capture(watched, bytes, Settings{}).status, 0);
  ASSERT_EQ(seen.size(), static_cast<size_t>(test::fixturePolls));
  size_t wentBehind = 0, skipped = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    const bool hiddenBefore = !discovery[i] && i > 0 && seen[i - 1].first;
    EXPECT_EQ(seen[i].second, !hiddenBefore);
    if (seen[i].first && seen[i].second) ++wentBehind;
    if (!seen[i].second) ++skipped;
  }
  EXPECT_GE(wentBehind, 2u);
  EXPECT_GE(skipped, 2u);
}

// A document that shows at once that it is no snapshot replays no poll. (One that shows it
// only later may have had polls replayed and observed; its status still says so, and the
// viewer then writes no page.)
TEST(ReplayObserver, NotCalledForWhatIsPlainlyNoSnapshot) {
  for (const char* text : {"[1,2]", R"({"polls":5})", "polls"}) {
    SCOPED_TRACE(text);
    std::vector<Seen> seen;
    const Captured result = observed(simdjson::padded_string(std::string(text)), Settings{}, seen);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "voxtrail: recording is not a snapshot\n");
    EXPECT_TRUE(seen.empty());
  }
}

}  // namespace
}  // namespace voxtrail
