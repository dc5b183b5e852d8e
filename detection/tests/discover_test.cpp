// Call discovery: choosing the call page, open/stay hysteresis, doubt, the microphone
// rule, names, tiles and the "view" switch; and microphone gating.

#include <gtest/gtest.h>

#include "detection/tests/fixture.h"

namespace voxtrail::test {
namespace {

using nlohmann::json;
using Events = std::vector<json>;
using Texts = std::vector<std::string>;

const PageShape call{.names = {"Alice", "Bob", "Me (You)"}};  // score 4: url, leave, tiles

struct DiscoverTest : ::testing::Test {
  Watched w;
  Page page{call};

  void openCall(int64_t at = 0) {
    w.detector.discover({page.area()}, std::nullopt, at);
    ASSERT_TRUE(w.detector.open());
    w.drain();
  }
};

TEST_F(DiscoverTest, OpensOnACallPage) {
  w.settings.only = "layout";
  w.detector.discover({page.area()}, std::nullopt, 1000);
  EXPECT_EQ(w.events(), Events{meet(true, {"Alice", "Bob"})});
  EXPECT_EQ(w.notes(), (Texts{"meet tabs: 1 in front (Chrome)", "in call: yes, score 4: url, leave, tiles",
                              "tiles: layout: 3 tiles, 2 names (layout 3) [Alice, Bob]"}));
  ASSERT_TRUE(w.detector.call());
  EXPECT_EQ(w.detector.call()->code, "abc-defg-hij");
  EXPECT_EQ(w.detector.call()->app, "Chrome");
  ASSERT_EQ(w.detector.tracked().size(), 2u);
  EXPECT_EQ(w.detector.tracked()[0].name, "Alice");
  EXPECT_EQ(w.detector.tracked()[0].refs, std::vector<int64_t>{100});
  EXPECT_EQ(w.detector.tracked()[1].name, "Bob");
  EXPECT_EQ(w.detector.yours(), std::vector<int64_t>{120});
  EXPECT_FALSE(w.detector.hidden());
  EXPECT_EQ(w.detector.doubts(), 0);
}

TEST_F(DiscoverTest, FrontSummaryListsAppsOnceInCodePointOrderAndTheMeetTabs) {
  Page other{PageShape{.url = false, .leave = false}};
  w.detector.discover({other.area("Chrome"), other.area("Arc"), other.area("Chrome")},
                      std::vector<std::string>{"Chrome", "Edge"}, 0);
  EXPECT_EQ(w.notes("meet tabs"), Texts{"3 in front (Arc, Chrome), a tab titled Meet in Chrome, Edge"});
  w.detector.discover({}, std::vector<std::string>{}, 0);
  EXPECT_EQ(w.notes(), (Texts{"meet tabs: 0 in front", "in call: no, no Meet tab"}));
  w.detector.discover({other.area("Chrome")}, std::nullopt, 0);
  EXPECT_EQ(w.notes(), (Texts{"meet tabs: 1 in front (Chrome)", "in call: no, score 0: nothing"}));
}

TEST_F(DiscoverTest, TwoPagesInARowWithoutTheCallCloseIt) {
  openCall();
  w.detector.discover({}, std::nullopt, 2000);
  EXPECT_EQ(w.events(), Events{view(true, 2000)});
  EXPECT_EQ(w.notes(), (Texts{"meet tabs: 0 in front", "in call: unsure, looking again (no Meet tab)",
                              "view: the call's tab is hidden (not found): the speaker stands"}));
  EXPECT_TRUE(w.detector.open());
  EXPECT_EQ(w.detector.doubts(), 1);
  EXPECT_EQ(w.detector.tracked().size(), 2u);

  w.detector.discover({}, std::nullopt, 3000);
  // The tab is shown again before the call closes.
  EXPECT_EQ(w.events(), (Events{view(false, 3000), meet(false, {})}));
  EXPECT_EQ(w.notes(), (Texts{"in call: no, no Meet tab", "view: the call's tab is in front"}));
  EXPECT_FALSE(w.detector.open());
  EXPECT_TRUE(w.detector.names().empty());
  EXPECT_FALSE(w.detector.call());
  EXPECT_TRUE(w.detector.tracked().empty());
  EXPECT_TRUE(w.detector.yours().empty());
  EXPECT_EQ(w.detector.doubts(), 0);
}

TEST_F(DiscoverTest, OneMissedDiscoveryOnlyHidesTheTab) {
  openCall();
  w.detector.discover({}, std::nullopt, 2000);
  w.drain();
  w.detector.discover({page.area()}, std::nullopt, 4000);
  EXPECT_EQ(w.events(), Events{view(false, 4000)});
  EXPECT_EQ(w.notes("in call"), Texts{"yes, score 4: url, leave, tiles"});
  EXPECT_EQ(w.detector.doubts(), 0);
  EXPECT_EQ(w.detector.warming(), window);
  // A second miss after the recovery is a first doubt again.
  w.detector.discover({}, std::nullopt, 6000);
  EXPECT_EQ(w.detector.doubts(), 1);
  EXPECT_TRUE(w.detector.open());
}

TEST_F(DiscoverTest, NamesThatVanishAreReportedOnTheSecondDiscovery) {
  openCall();
  Page empty{PageShape{}};  // score 3: url, leave; no tile
  w.detector.discover({empty.area()}, std::nullopt, 2000);
  EXPECT_EQ(w.events(), Events{});
  EXPECT_EQ(w.notes("in call"), Texts{"unsure, looking again (score 3: url, leave)"});
  EXPECT_FALSE(w.detector.hidden());
  w.detector.discover({empty.area()}, std::nullopt, 4000);
  EXPECT_EQ(w.events(), Events{meet(true, {})});
  EXPECT_TRUE(w.detector.tracked().empty());
}

TEST_F(DiscoverTest, ThresholdHasHysteresis) {
  Page two{PageShape{.leave = false, .names = {"Alice", "Bob"}}};  // score 2: url, tiles
  w.detector.discover({two.area()}, std::nullopt, 0);
  EXPECT_FALSE(w.detector.open());
  EXPECT_EQ(w.events(), Events{});
  EXPECT_EQ(w.notes("in call"), Texts{"no, score 2: url, tiles"});

  openCall();
  w.detector.discover({two.area()}, std::nullopt, 2000);
  EXPECT_TRUE(w.detector.open());
  EXPECT_EQ(w.events(), Events{});  // same names
  EXPECT_EQ(w.notes("in call"), Texts{"yes, score 2: url, tiles"});
  EXPECT_EQ(w.detector.doubts(), 0);
}

TEST_F(DiscoverTest, ChoosesTheHighestScoreAndTheEarlierOnATie) {
  struct Case {
    PageShape first, second;
    std::string app;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {PageShape{}, PageShape{.url = false, .names = {"Dan"}}, "First", {}},  // 3 and 3
      {PageShape{.leave = false, .names = {"Dan"}},
       PageShape{.names = {"Alice"}},
       "Second",
       {"Alice"}},  // 2, 4
  };
  for (const Case& c : cases) {
    Watched fresh;
    Page first{c.first}, second{c.second};
    fresh.detector.discover({first.area("First"), second.area("Second")}, std::nullopt, 0);
    ASSERT_TRUE(fresh.detector.call());
    EXPECT_EQ(fresh.detector.call()->app, c.app);
    EXPECT_EQ(fresh.detector.names(), c.names);
  }
}

TEST_F(DiscoverTest, ScoreTextShowsTheBestPageWhenNonePasses) {
  Page one{PageShape{.leave = false}};                                  // score 1: url
  Page two{PageShape{.url = false, .leave = false, .names = {"Dan"}}};  // score 1: tiles
  Page three{PageShape{.leave = false, .names = {"Dan"}}};              // score 2
  w.detector.discover({one.area(), two.area(), three.area()}, std::nullopt, 0);
  EXPECT_EQ(w.notes("in call"), Texts{"no, score 2: url, tiles"});
  w.detector.discover({one.area(), two.area()}, std::nullopt, 0);
  EXPECT_EQ(w.notes("in call"), Texts{"no, score 1: url"});
}

TEST_F(DiscoverTest, NamesAreSortedIgnoringCaseWithAccentsByTheirLetters) {
  Page sorted{PageShape{.names = {"bob", "Zoë", "Émile", "anna"}}};
  w.detector.discover({sorted.area()}, std::nullopt, 0);
  EXPECT_EQ(w.events(), Events{meet(true, {"anna", "bob", "Émile", "Zoë"})});
  EXPECT_EQ(w.detector.tracked()[1].name, "Zoë");  // followed in tile order

  Page shuffled{PageShape{.names = {"Zoë", "anna", "Émile", "bob"}}};
  w.detector.discover({shuffled.area()}, std::nullopt, 2000);
  EXPECT_EQ(w.events(), Events{});
  EXPECT_EQ(w.detector.tracked()[0].name, "Zoë");
}

TEST_F(DiscoverTest, FollowedTilesKeepTheirHistoryByName) {
  openCall();
  page.nudge(1);
  w.detector.sample(page.lookup(), 100);
  page.nudge(1);
  w.detector.sample(page.lookup(), 200);
  const Tracked bob = w.detector.tracked()[1];
  ASSERT_EQ(bob.changes, (std::deque<bool>{false, true}));

  Page next{PageShape{.names = {"Carol", "Bob"}}};
  w.detector.discover({next.area()}, std::nullopt, 2000);
  ASSERT_EQ(w.detector.tracked().size(), 2u);
  EXPECT_EQ(w.detector.tracked()[0].name, "Carol");
  EXPECT_FALSE(w.detector.tracked()[0].signature);
  EXPECT_TRUE(w.detector.tracked()[0].changes.empty());
  EXPECT_EQ(w.detector.tracked()[1].refs, std::vector<int64_t>{110});
  EXPECT_EQ(w.detector.tracked()[1].signature, bob.signature);
  EXPECT_EQ(w.detector.tracked()[1].changes, bob.changes);
  EXPECT_TRUE(w.detector.yours().empty());

  w.detector.discover({page.area()}, std::nullopt, 4000);  // Alice returns
  EXPECT_FALSE(w.detector.tracked()[0].signature);
  EXPECT_TRUE(w.detector.tracked()[0].changes.empty());
  EXPECT_EQ(w.detector.tracked()[1].changes, bob.changes);
}

// The call's page is gone while its browser still uses the microphone.
struct Behind {
  std::string name;
  std::optional<std::vector<std::string>> mic;
  std::optional<std::vector<std::string>> meetTabs;
  PageShape front;        // the page in front instead of the call
  bool codeless = false;  // the call was opened from a page without a Meet address
  bool goesOnBehind;
  std::string scoreText = "score 0: nothing";
};

struct BehindTest : ::testing::TestWithParam<Behind> {};

TEST_P(BehindTest, MicrophoneRule) {
  const Behind& c = GetParam();
  Watched w;
  Page callPage{PageShape{.url = !c.codeless, .names = {"Alice", "Bob"}}};
  if (c.mic) w.detector.mic(*c.mic, 0);
  w.detector.discover({callPage.area()}, std::nullopt, 0);
  w.drain();
  Page front{c.front};
  w.detector.discover({front.area()}, c.meetTabs, 2000);
  EXPECT_EQ(w.events(), Events{view(true, 2000)});
  const Texts inCall = w.notes("in call");
  ASSERT_EQ(inCall.size(), 1u);
  EXPECT_TRUE(w.detector.hidden());
  EXPECT_TRUE(w.detector.open());
  EXPECT_EQ(w.detector.tracked().size(), 2u);
  if (c.goesOnBehind) {
    EXPECT_EQ(inCall[0], "yes, its tab is not in front and Chrome uses a microphone (" + c.scoreText + ")");
    EXPECT_EQ(w.detector.doubts(), 0);
    // It stays so: no second discovery closes it.
    w.detector.discover({front.area()}, c.meetTabs, 4000);
    EXPECT_TRUE(w.detector.open());
    EXPECT_EQ(w.events(), Events{});
  } else {
    EXPECT_EQ(inCall[0].rfind("unsure, looking again (", 0), 0u) << inCall[0];
    EXPECT_EQ(w.detector.doubts(), 1);
  }
}

const PageShape otherTab{.url = false, .leave = false};  // score 0
const PageShape callUnrecognised{.leave = false};        // the call's address, score 1

INSTANTIATE_TEST_SUITE_P(
    Detector, BehindTest,
    ::testing::Values(
        Behind{"NoTabList", Texts{"Chrome"}, std::nullopt, otherTab, false, true},
        Behind{"TabListWithTheBrowser", Texts{"Zoom", "Chrome"}, Texts{"Chrome"}, otherTab, false, true},
        Behind{"TabListWithoutTheBrowser", Texts{"Chrome"}, Texts{"Edge"}, otherTab, false, false},
        Behind{"NoMicrophoneReading", std::nullopt, std::nullopt, otherTab, false, false},
        Behind{"MicrophoneUsedByAnother", Texts{"Zoom"}, std::nullopt, otherTab, false, false},
        Behind{"CallPageInFrontUnrecognised", Texts{"Chrome"}, std::nullopt, callUnrecognised, false, false},
        Behind{"CodelessCallWithItsPageInFront", Texts{"Chrome"}, std::nullopt,
               PageShape{.url = false, .leave = false, .names = {"Dan"}}, true, true, "score 1: tiles"}),
    [](const auto& row) { return row.param.name; });

TEST_F(DiscoverTest, ScoreTextOfTheBehindNoteAndOtherCodes) {
  w.detector.mic({"Chrome"}, 0);
  openCall();
  Page otherCall{PageShape{.code = "xyz-wxyz-xyz", .leave = false}};  // another call's address, score 1
  w.detector.discover({otherCall.area()}, std::nullopt, 2000);
  EXPECT_EQ(w.notes("in call"),
            Texts{"yes, its tab is not in front and Chrome uses a microphone (score 1: url)"});
}

TEST_F(DiscoverTest, SetHiddenChangesOnlyOnce) {
  openCall();
  page.nudge(0);
  w.detector.sample(page.lookup(), 100);
  w.drain();
  w.detector.setHidden(true, 500, "testing");
  w.detector.setHidden(true, 600, "again");
  EXPECT_EQ(w.events(), Events{view(true, 500)});
  EXPECT_EQ(w.notes(), Texts{"view: the call's tab is hidden (testing): the speaker stands"});
  EXPECT_EQ(w.detector.warming(), 0);
  for (const Tracked& t : w.detector.tracked()) {
    EXPECT_FALSE(t.signature);
    EXPECT_TRUE(t.changes.empty());
  }
  w.detector.setHidden(false, 700, "");
  EXPECT_EQ(w.events(), Events{view(false, 700)});
  EXPECT_EQ(w.notes(), Texts{"view: the call's tab is in front"});
  EXPECT_EQ(w.detector.warming(), window);
}

TEST_F(DiscoverTest, ClosingForgetsTheMarkerState) {
  openCall();
  page.tile(0).classes = {"spk"};
  w.detector.sample(page.lookup(), 100);
  page.tile(0).classes = {};
  page.tile(1).classes = {"spk"};
  w.detector.sample(page.lookup(), 200);
  ASSERT_EQ(w.detector.marker(), "spk");
  ASSERT_FALSE(w.detector.holders().empty());
  w.detector.discover({}, std::nullopt, 1000);
  w.detector.discover({}, std::nullopt, 2000);
  EXPECT_FALSE(w.detector.marker());
  EXPECT_TRUE(w.detector.holders().empty());
  EXPECT_TRUE(w.detector.confirmed().empty());
  EXPECT_EQ(w.detector.speaking(), "Bob");  // left for the next sample to replace
}

struct MicCase {
  std::string name;
  std::vector<std::vector<std::string>> readings;
  Events events;
  Texts notes;
};

struct MicTest : ::testing::TestWithParam<MicCase> {};

TEST_P(MicTest, ReportsEachChange) {
  const MicCase& c = GetParam();
  Watched w;
  for (size_t i = 0; i < c.readings.size(); ++i) w.detector.mic(c.readings[i], static_cast<int64_t>(i));
  EXPECT_EQ(w.events(), c.events);
  EXPECT_EQ(w.notes(), c.notes);
  EXPECT_EQ(w.detector.micUsers(), c.readings.back());
}

json micEvent(std::vector<std::string> apps) {
  return {{"type", "mic"}, {"apps", apps}};
}

INSTANTIATE_TEST_SUITE_P(
    Detector, MicTest,
    ::testing::Values(
        MicCase{"FirstEmpty", {{}}, {micEvent({})}, {"mic apps: none"}},
        MicCase{"SameAgain", {{"Zoom"}, {"Zoom"}}, {micEvent({"Zoom"})}, {"mic apps: Zoom"}},
        MicCase{"OtherOrder",
                {{"Chrome", "Zoom"}, {"Zoom", "Chrome"}},
                {micEvent({"Chrome", "Zoom"}), micEvent({"Zoom", "Chrome"})},
                {"mic apps: Chrome, Zoom", "mic apps: Zoom, Chrome"}},
        MicCase{"GainAndLose",
                {{"Chrome"}, {"Chrome", "Zoom"}, {"Zoom"}, {}},
                {micEvent({"Chrome"}), micEvent({"Chrome", "Zoom"}), micEvent({"Zoom"}), micEvent({})},
                {"mic apps: Chrome", "mic apps: Chrome, Zoom", "mic apps: Zoom", "mic apps: none"}}),
    [](const auto& row) { return row.param.name; });

TEST_F(DiscoverTest, ClosingLeavesTheMicrophoneReading) {
  w.detector.mic({"Chrome"}, 0);
  openCall();
  w.detector.discover({}, Texts{}, 1000);
  w.detector.discover({}, Texts{}, 2000);
  EXPECT_FALSE(w.detector.open());
  EXPECT_EQ(w.detector.micUsers(), Texts{"Chrome"});
}

}  // namespace
}  // namespace voxtrail::test
