// The captions as a second sign of who speaks: when the tiles give nobody, the newest turn
// of a participant whose words keep coming is the speaker.

#include <gtest/gtest.h>

#include "detection/tests/fixture.h"

namespace voxtrail::test {
namespace {

using nlohmann::json;
using Events = std::vector<json>;

// The fixture's tiles (Alice, Bob, Carol and the user's own, "Me"), a captions region
// (ref 500) with one block per turn, and a people list (ref 600) with the names given.
struct CaptionsTest : ::testing::Test {
  Watched w;
  Page page{PageShape{.names = {"Alice", "Bob", "Carol", "Me (You)"}}};
  Node* region = nullptr;
  int64_t at = 0, next = 501;

  void SetUp() override {
    region = &page.root->appendChild(makeNode(500, "AXGroup", Rect{100, 800, 1000, 100}));
    region->desc = "Captions";
    page.byRef[500] = region;
  }
  void list(const std::vector<std::string>& names) {
    Node& people = page.root->appendChild(makeNode(600, "AXList", Rect{1300, 0, 300, 600}));
    for (const std::string& n : names) people.appendChild(makeNode(next++, "AXGroup")).desc = n;
  }
  void discover() {
    w.detector.discover({page.area()}, std::nullopt, at);
    w.drain();
  }
  // A new turn: a block with the speaker's name and no words yet.
  void turn(const std::string& name) {
    Node& block = region->appendChild(makeNode(next++, "AXGroup", Rect{100, 800, 1000, 20}));
    block.appendChild(makeNode(next++, "AXStaticText", Rect{100, 800, 80, 16})).value = name;
    block.appendChild(makeNode(next++, "AXStaticText", Rect{190, 800, 10, 16}));
  }
  // One more word in the newest turn.
  void word() {
    Node& words = *region->children().back()->children().back();
    words.value += words.value.empty() ? "so" : " and";
  }
  // One sample; the events it wrote.
  Events step() {
    w.detector.sample(page.lookup(), at += 200);
    return w.events();
  }
  // Samples while the newest turn grows by a word each time, until a "speaker" event or
  // `samples` have passed; that event, or none.
  std::optional<json> growUntilSpoken(int samples) {
    for (int k = 0; k < samples; ++k) {
      word();
      for (const json& e : step())
        if (e["type"] == "speaker") return e;
    }
    return std::nullopt;
  }
};

TEST_F(CaptionsTest, TheNewestTurnOfAParticipantWhoseWordsComeIsTheSpeaker) {
  discover();
  ASSERT_EQ(w.detector.captions(), 500);
  turn("Bob");
  step();  // the first reading is no change
  w.notes();
  // Two changes in the window, as a tile needs: the second word.
  const auto spoken = growUntilSpoken(5);
  ASSERT_TRUE(spoken);
  EXPECT_EQ(*spoken, speaker("Bob", 600));
  EXPECT_EQ(w.notes("speaker"),
            std::vector<std::string>{"tile 2 of 3, the captions show their words coming [Bob]"});
  // The words stop: once the window holds no change, nobody speaks.
  Events after;
  for (int k = 0; k < 6; ++k)
    for (const json& e : step()) after.push_back(e);
  EXPECT_EQ(after, (Events{speaker(std::nullopt, at - 200)}));
}

// Near misses: the captions name nobody who is not another participant.
struct NearMiss {
  std::string label;
  std::string name;  // the turn's first text
  std::vector<std::string> listed;
  std::string ignore;
};

void PrintTo(const NearMiss& c, std::ostream* os) {
  *os << c.label;
}

class CaptionsNearMissTest : public CaptionsTest, public ::testing::WithParamInterface<NearMiss> {};

TEST_P(CaptionsNearMissTest, NamesNobody) {
  w.settings.ignore = GetParam().ignore;
  if (!GetParam().listed.empty()) list(GetParam().listed);
  discover();
  turn(GetParam().name);
  step();
  EXPECT_FALSE(growUntilSpoken(8)) << GetParam().label;
  // And the captions never add a name to the call.
  EXPECT_EQ(w.detector.names(), (std::vector<std::string>{"Alice", "Bob", "Carol"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptionsNearMissTest,
    ::testing::Values(NearMiss{"not_a_participant", "Zoe Quinn", {}, ""},
                      // The user's own captions: the self word, the user's tile's name, the
                      // "--ignore" name, even when a list of people holds it.
                      NearMiss{"you", "You", {}, ""}, NearMiss{"own_tile", "Me", {}, ""},
                      NearMiss{"ignored", "Dana Lee", {"Dana Lee"}, "dana lee"},
                      // A list that holds no such name does not make one a participant.
                      NearMiss{"listed_others", "Zoe Quinn", {"Yann Roux"}, ""}),
    [](const ::testing::TestParamInfo<NearMiss>& p) { return p.param.label; });

TEST_F(CaptionsTest, SomeoneWithoutATileIsNamedWhenAListOfPeopleHoldsThem) {
  list({"Alice", "Bob", "Carol", "Erin Wolf"});
  discover();
  EXPECT_EQ(w.detector.names(), (std::vector<std::string>{"Alice", "Bob", "Carol"}));
  turn("erin wolf");
  step();
  const auto spoken = growUntilSpoken(5);
  ASSERT_TRUE(spoken);
  EXPECT_EQ((*spoken)["name"], "Erin Wolf");  // as the list writes it
}

TEST_F(CaptionsTest, ATileThatSpeaksIsNeverOverruled) {
  discover();
  turn("Bob");
  step();
  // Alice's tile keeps changing while Bob's turn grows: Alice speaks.
  Events events;
  for (int k = 0; k < 5; ++k) {
    word();
    page.nudge(0);
    for (const json& e : step()) events.push_back(e);
  }
  EXPECT_EQ(events, (Events{speaker("Alice", 600)}));
  EXPECT_EQ(w.detector.speaking(), "Alice");
}

TEST_F(CaptionsTest, ACallWithoutCaptionsReadsNoRegion) {
  region->desc = "Notes";
  discover();
  EXPECT_FALSE(w.detector.captions());
  turn("Bob");
  EXPECT_FALSE(growUntilSpoken(6));
}

}  // namespace
}  // namespace voxtrail::test
