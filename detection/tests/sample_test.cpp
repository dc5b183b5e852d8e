// Speaker sampling: change counting, the marker class, warm-up and the tab going behind.

#include <gtest/gtest.h>

#include "detection/tests/fixture.h"

namespace voxtrail::test {
namespace {

using nlohmann::json;
using Events = std::vector<json>;
using Texts = std::vector<std::string>;

constexpr size_t alice = 0, bob = 1, carol = 2;

struct SampleTest : ::testing::Test {
  Watched w;
  Page page{PageShape{.names = {"Alice", "Bob", "Carol", "Me (You)"}}};
  int64_t at = 0;
  int asked = 0;
  bool front = true;
  Events last;  // what the last step wrote

  void SetUp() override {
    w.detector.discover({page.area()}, std::nullopt, at);
    ASSERT_EQ(w.detector.tracked().size(), 3u);
    ASSERT_EQ(w.detector.yours(), std::vector<int64_t>{130});
    w.drain();
  }

  // One sample after moving the dots of the given tiles; the events it wrote.
  Events step(std::initializer_list<size_t> nudged = {}) {
    for (size_t i : nudged) page.nudge(i);
    at += 200;
    w.detector.sample(page.lookup(), at, [this] {
      ++asked;
      return front;
    });
    last = w.events();
    return last;
  }
  Node* byRefOf(size_t tile, int64_t offset) {
    return page.byRef.at(100 + 10 * static_cast<int64_t>(tile) + offset);
  }
  // Moves a class name from wherever it is to the given tile's box (3 is the user's own).
  void moveClass(const std::string& name, std::initializer_list<size_t> to) {
    for (size_t i = 0; i < 4; ++i) std::erase(page.tile(i).classes, name);
    for (size_t i : to) page.tile(i).classes.push_back(name);
  }
};

TEST_F(SampleTest, TwoChangesInTheWindowMakeTheSpeaker) {
  EXPECT_EQ(step(), Events{});  // first signatures are no change
  EXPECT_EQ(step({alice}), Events{});
  w.notes();
  step({alice});
  EXPECT_EQ(last, Events{speaker("Alice", at)});
  EXPECT_EQ(w.notes("speaker"), Texts{"tile 1 of 3, it keeps changing [Alice]"});
  EXPECT_EQ(w.detector.speaking(), "Alice");
  EXPECT_EQ(w.detector.tracked()[alice].changes, (std::deque<bool>{false, true, true}));
  EXPECT_EQ(step({alice}), Events{});  // the same decision again
}

// A panel opening beside the grid shrinks the tiles over a few samples: their inner layout is
// redrawn (the dot, held at the bottom edge, moves within the tile), which is no speech. The
// sample after the last one that moved or resized compares again.
TEST_F(SampleTest, ATileThatMovesOrChangesSizeIsNotSpeaking) {
  step();
  Node& box = page.tile(bob);
  Node& dot = *byRefOf(bob, 1);
  for (int i = 0; i < 4; ++i) {
    box.frame->width -= 20;
    box.frame->height -= 10;
    dot.frame->y -= 10;
    EXPECT_EQ(step(), Events{});
  }
  for (int i = 0; i < 3; ++i) {
    box.frame->x += 7;  // moving alone, and the small dot moving with it
    page.nudge(bob);
    EXPECT_EQ(step(), Events{});
  }
  EXPECT_EQ(w.detector.speaking(), std::nullopt);
  EXPECT_EQ(w.detector.tracked()[bob].changes, (std::deque<bool>(window, false)));
  // Still again, the tile's changes count.
  step({bob});
  step({bob});
  EXPECT_EQ(last, Events{speaker("Bob", at)});
}

// While every tile is redrawn, what is not geometry still counts: the speaker's meter swaps
// its class names and keeps the floor; a new speaker's does too, and takes it on time.
TEST_F(SampleTest, ClassChangesCountWhileTheTilesResize) {
  step();
  const auto resizeAll = [&] {
    for (size_t t : {alice, bob, carol}) {
      page.tile(t).frame->width -= 10;
      byRefOf(t, 1)->frame->y -= 3;
    }
  };
  const auto speak = [&](size_t t, int i) { byRefOf(t, 1)->classes = {i % 2 ? "level1" : "level2"}; };
  for (int i = 0; i < 3; ++i) step({alice});
  ASSERT_EQ(w.detector.speaking(), "Alice");
  for (int i = 0; i < window + 2; ++i) {
    resizeAll();
    speak(alice, i);
    EXPECT_EQ(step(), Events{});
  }
  EXPECT_EQ(w.detector.speaking(), "Alice");
  for (int i = 0; i < 3; ++i) {
    resizeAll();
    speak(bob, i);
    step();
  }
  EXPECT_EQ(last, Events{speaker("Bob", at)});
}

TEST_F(SampleTest, ProbeNoteShowsWhereTheProbeClassIs) {
  page.tile(bob).classes = {"kssMZb"};
  step();
  EXPECT_EQ(
      w.notes("probe"),
      Texts{"kssMZb: tile 1 of 3: -; tile 2 of 3: root; tile 3 of 3: -; yours: -; speaking here: nobody"});
  step({carol});
  step({carol});
  EXPECT_EQ(w.notes("probe"), Texts{"kssMZb: tile 1 of 3: -; tile 2 of 3: root; tile 3 of 3: -; yours: -; "
                                    "speaking here: tile 3"});
}

TEST_F(SampleTest, ChangeHistoryHoldsTheWindow) {
  for (int i = 0; i < 7; ++i) step({carol});
  EXPECT_EQ(w.detector.tracked()[carol].changes.size(), static_cast<size_t>(window));
}

TEST_F(SampleTest, TheSpeakerStaysUntilAnotherChangesMinChangesPlusOne) {
  step();
  step({bob});
  step({bob});
  EXPECT_EQ(last, Events{speaker("Bob", at)});
  // Alice now changes as often as Bob did and comes earlier, but Bob still changes.
  EXPECT_EQ(step({alice}), Events{});
  EXPECT_EQ(step({alice}), Events{});
  EXPECT_EQ(w.detector.speaking(), "Bob");
  step({alice});
  EXPECT_EQ(last, Events{speaker("Alice", at)});
}

TEST_F(SampleTest, EqualCountsGoToTheEarlierTile) {
  step();
  step({carol, bob});
  step({carol, bob});
  EXPECT_EQ(last, Events{speaker("Bob", at)});
}

TEST_F(SampleTest, MarkerClassDecidesWhenNobodyChanges) {
  moveClass("spk", {alice});
  step();
  step({alice});
  step({alice});
  EXPECT_EQ(last, Events{speaker("Alice", at)});
  EXPECT_EQ(w.detector.confirmed(), std::set<std::string>{"spk"});
  EXPECT_FALSE(w.detector.marker());  // never moved yet

  moveClass("spk", {bob});
  EXPECT_EQ(step(), Events{});  // Alice still changed within the window
  EXPECT_EQ(w.detector.marker(), "spk");
  EXPECT_EQ(step(), Events{});
  EXPECT_EQ(step(), Events{});
  EXPECT_EQ(step(), Events{});
  w.notes();
  step();
  EXPECT_EQ(last, Events{speaker("Bob", at)});  // Alice's changes left the window
  EXPECT_EQ(w.notes("speaker"), Texts{"tile 2 of 3, it holds the class that moves to who spoke last [Bob]"});

  // On the user's own tile the marker names nobody.
  moveClass("spk", {3});
  step();
  EXPECT_EQ(last, Events{speaker(std::nullopt, at)});
  EXPECT_EQ(w.notes("speaker"), Texts{"nobody"});
  EXPECT_EQ(w.detector.holders().at("spk").last, "");
  EXPECT_TRUE(w.detector.holders().at("spk").moved);
}

TEST_F(SampleTest, AConfirmedClassReplacesAnUnconfirmedMarker) {
  moveClass("x", {carol});
  moveClass("y", {alice});
  step();
  moveClass("x", {bob});
  step({alice});
  EXPECT_EQ(w.detector.marker(), "x");
  step({alice});  // Alice speaks by her changes while she holds y
  EXPECT_EQ(w.detector.speaking(), "Alice");
  EXPECT_EQ(w.detector.confirmed(), std::set<std::string>{"y"});
  EXPECT_EQ(w.detector.marker(), "x");
  moveClass("y", {carol});
  step();
  EXPECT_EQ(w.detector.marker(), "y");
  // Once the marker is confirmed, another moving class does not take its place.
  moveClass("x", {alice});
  step();
  EXPECT_EQ(w.detector.marker(), "y");
}

TEST_F(SampleTest, AClassOnTwoTilesIsIgnored) {
  moveClass("spk", {alice});
  step();
  moveClass("spk", {bob});
  step();
  EXPECT_EQ(last, Events{speaker("Bob", at)});
  moveClass("spk", {alice, carol});
  step();
  EXPECT_EQ(last, Events{speaker(std::nullopt, at)});
  EXPECT_EQ(w.detector.holders().at("spk").last, "Bob");
  EXPECT_EQ(w.detector.marker(), "spk");
}

TEST(SampleOneMark, GivesNoDecisionAndLeavesHoldersAlone) {
  Watched w;
  Page page{PageShape{.names = {"Alice"}}};
  w.detector.discover({page.area()}, std::nullopt, 0);
  for (int i = 0; i < 3; ++i) {
    page.tile(0).classes = {i % 2 ? "a" : "b"};
    w.detector.sample(page.lookup(), 100 * i);
  }
  EXPECT_TRUE(w.detector.holders().empty());
  EXPECT_FALSE(w.detector.marker());
  EXPECT_FALSE(w.detector.speaking());
}

TEST_F(SampleTest, AnUnreadableTileKeepsItsSignatureAndCountsUnchanged) {
  step();
  const std::optional<std::string> before = w.detector.tracked()[bob].signature;
  page.nudge(bob);
  Lookup withoutBob = [this](int64_t ref) { return ref == 110 ? nullptr : page.lookup()(ref); };
  w.notes();
  w.detector.sample(withoutBob, 500);
  EXPECT_EQ(w.detector.tracked()[bob].signature, before);
  EXPECT_EQ(w.detector.tracked()[bob].changes, (std::deque<bool>{false, false}));
  EXPECT_EQ(
      w.notes("probe"),
      Texts{
          "kssMZb: tile 1 of 3: -; tile 2 of 3: not read; tile 3 of 3: -; yours: -; speaking here: nobody"});
  // Read again, the moved dot counts as one change.
  step();
  EXPECT_EQ(w.detector.tracked()[bob].changes.back(), true);
}

TEST_F(SampleTest, NoSpeakerReportedDuringWarmUp) {
  step();
  w.detector.setHidden(true, at, "test");
  w.drain();
  EXPECT_EQ(step({alice}), Events{});  // hidden: nothing is read
  EXPECT_EQ(w.detector.tracked()[alice].changes.size(), 0u);
  w.detector.discover({page.area()}, std::nullopt, at);
  w.drain();
  ASSERT_EQ(w.detector.warming(), window);
  for (int i = 0; i < window; ++i) EXPECT_EQ(step({alice}), Events{}) << i;
  EXPECT_EQ(w.detector.warming(), 0);
  EXPECT_EQ(asked, 0);
  step({alice});
  EXPECT_EQ(last, Events{speaker("Alice", at)});
}

TEST_F(SampleTest, ANewSpeakerWhileTheTabIsBehindHidesTheCall) {
  step();
  step({alice});
  front = false;
  w.notes();
  step({alice});
  EXPECT_EQ(last, Events{view(true, at)});
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(w.notes(), Texts{"view: the call's tab is hidden (seen going behind): the speaker stands"});
  EXPECT_FALSE(w.detector.speaking());
  EXPECT_EQ(step({alice}), Events{});
  EXPECT_EQ(asked, 1);
}

TEST_F(SampleTest, TheSameSpeakerDoesNotAskWhereTheTabIs) {
  step();
  step({alice});
  step({alice});
  ASSERT_EQ(asked, 1);
  front = false;
  EXPECT_EQ(step({alice}), Events{});
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(w.detector.hidden());
}

TEST_F(SampleTest, WithoutFollowedTilesNobodySpeaks) {
  step();
  step({alice});
  step({alice});
  Page empty{PageShape{}};
  w.detector.discover({empty.area()}, std::nullopt, at);
  w.detector.discover({empty.area()}, std::nullopt, at);
  ASSERT_TRUE(w.detector.tracked().empty());
  w.drain();
  at += 200;
  w.detector.sample(empty.lookup(), at);
  EXPECT_EQ(w.events(), Events{speaker(std::nullopt, at)});
  EXPECT_EQ(w.notes(), Texts{"speaker: nobody"});
}

// A page that keeps no box of a tile's own: each tile's name box and button stand side by
// side in the grid (ref 10), with the level-meter bars that come and go while one speaks.
// Tile i spans x 8 + 396 i to 396 (i + 1); its name box has ref 20 + i, its button 30 + i.
struct FlatPage {
  std::shared_ptr<Node> root = makeNode(1, "AXWebArea", Rect{0, 0, 1600, 700});
  Node* grid = nullptr;
  int64_t next = 100;
  int lookups = 0;

  explicit FlatPage(const std::vector<std::string>& names) {
    root->url = "https://meet.google.com/abc-defg-hij";
    auto& g = root->appendChild(makeNode(10, "AXGroup", Rect{0, 0, 1600, 600}));
    grid = &g;
    for (size_t i = 0; i < names.size(); ++i) {
      const double x = 8 + 396.0 * static_cast<double>(i);
      auto& box = g.appendChild(
          makeNode(20 + static_cast<int64_t>(i), "AXGroup", Rect{x + 8, 500, 80, 17}, {"name"}));
      box.appendChild(makeNode(40 + static_cast<int64_t>(i), "AXStaticText", Rect{x + 8, 500, 80, 17}))
          .value = names[i];
      g.appendChild(makeNode(30 + static_cast<int64_t>(i), "AXButton", Rect{x, 530, 32, 24})).desc =
          "More options for " + names[i];
    }
    root->appendChild(makeNode(2, "AXButton")).desc = "Leave call";
  }
  // Shows `count` bars in tile i's meter (at its top), in place of those shown before.
  void bars(size_t i, int count) {
    std::vector<std::unique_ptr<Node>> kept;
    // The test owns the page: it takes the children back to rebuild the list.
    for (auto& child : const_cast<std::vector<std::unique_ptr<Node>>&>(grid->children())) {
      if (child->classes.empty() || child->classes[0] != "bar" + std::to_string(i))
        kept.push_back(std::move(child));
    }
    const double x = 8 + 396.0 * static_cast<double>(i) + 190;
    for (int k = 0; k < count; ++k)
      kept.push_back(makeNode(next++, "AXGroup", Rect{x + 5 * k, 40, 3, 10}, {"bar" + std::to_string(i)}));
    grid->setChildren(std::move(kept));
  }
  Lookup lookup() {
    return [this](int64_t ref) -> const Node* {
      ++lookups;
      for (const Node* n : root->all())
        if (n->ref == ref) return n;
      return nullptr;
    };
  }
};

TEST(PlacedTileSampleTest, BarsComingAndGoingInATilesAreaMakeItsPersonTheSpeaker) {
  Watched w;
  FlatPage page({"Alice Smith", "Bob Martin", "Carol King", "Me (You)"});
  w.detector.discover({Area{"Chrome", page.root}}, std::nullopt, 0);
  ASSERT_EQ(w.detector.tracked().size(), 3u);
  for (const Tracked& t : w.detector.tracked()) {
    ASSERT_TRUE(t.place) << t.name;
    EXPECT_EQ(t.place->within, 10);
  }
  w.drain();
  int64_t at = 0;
  std::vector<nlohmann::json> events;
  for (int k = 0; k < 6; ++k) {
    page.bars(1, 1 + k % 3);
    page.lookups = 0;
    w.detector.sample(page.lookup(), at += 200);
    // The grid once for the three placed tiles, and the user's own tile.
    EXPECT_EQ(page.lookups, 2);
    for (const auto& e : w.events()) events.push_back(e);
  }
  EXPECT_EQ(events, (std::vector<nlohmann::json>{speaker("Bob Martin", 600)}));
  // Only Bob's tile changed: the bars lie in his area alone.
  EXPECT_EQ(std::count(w.detector.tracked()[0].changes.begin(), w.detector.tracked()[0].changes.end(), true),
            0);
  EXPECT_EQ(std::count(w.detector.tracked()[2].changes.begin(), w.detector.tracked()[2].changes.end(), true),
            0);
  // The bars move to Carol's area: she takes over.
  page.bars(1, 0);
  for (int k = 0; k < 6; ++k) {
    page.bars(2, 1 + k % 3);
    w.detector.sample(page.lookup(), at += 200);
  }
  EXPECT_EQ(w.detector.speaking(), "Carol King");
}

}  // namespace
}  // namespace voxtrail::test
