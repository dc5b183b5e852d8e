#include <gtest/gtest.h>

#include <string>

#include "analysis/names.h"
#include "testing/page.h"

namespace voxtrail {
namespace {

using namespace testing_support;
using Names = std::set<std::string, std::less<>>;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct NameCase {
  std::string text;
  bool name;
};

class LooksLikeNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(LooksLikeNameTest, JudgesTheForm) {
  EXPECT_EQ(looksLikeName(GetParam().text), GetParam().name) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LooksLikeNameTest,
    testing::Values(NameCase{"Alice Smith", true}, NameCase{"A", false}, NameCase{"Al", true},
                    NameCase{"", false},
                    // Lengths are user-perceived characters: "e" with a combining accent is one.
                    NameCase{repeat("a", 64), true}, NameCase{repeat("a", 65), false},
                    NameCase{repeat("e\u0301", 64), true}, NameCase{repeat("e\u0301", 65), false},
                    NameCase{"e\u0301", false}, NameCase{"\U0001F468\u200D\U0001F469\u200D\U0001F467x", true},
                    NameCase{"one two three four five", true}, NameCase{"one two three four five six", false},
                    NameCase{"  Alice   Smith  ", true}, NameCase{"     ", false},
                    // Letters of any script; digits and other numbers of any script.
                    NameCase{"12345", false}, NameCase{"--", false}, NameCase{"李小龙", true},
                    NameCase{"Ólafur Ðórsson", true}, NameCase{"R2D2", false}, NameCase{"R2D2XY", true},
                    NameCase{"ab\u0663", true}, NameCase{"a\u0663\u0663", false}, NameCase{"ab\u216B", true},
                    NameCase{"a\u216B\u216B", false}, NameCase{"a\u00B2\u00B3", false},
                    NameCase{"Meet", false}, NameCase{"GOOGLE MEET", false}, NameCase{"Others", false},
                    NameCase{"p.m.", false}, NameCase{"Alice Smith.", false}, NameCase{"Alice!", false},
                    NameCase{"Alice?", false}, NameCase{"Alice:", false}, NameCase{"Alice;", false},
                    NameCase{"Alice,", false}, NameCase{"Alice\u2026", false}, NameCase{"Alice.\u0301", true},
                    NameCase{"Alice Brown 10:30", false}, NameCase{"Alice 9.45", false},
                    NameCase{"Alice 1:3", true}, NameCase{"Room 12", true}, NameCase{"a+b", false},
                    NameCase{"alice@example", false}, NameCase{"either/or", false}, NameCase{"a=b", false},
                    NameCase{"HTTPS link", false}, NameCase{"Alice is presenting", false},
                    NameCase{"Is Alice", false}, NameCase{"you're muted", false},
                    NameCase{"Bob joined", false},  // the padding closes the phrase at the end
                    // What a busy call's notices and tiles say of people.
                    NameCase{"Priya Raman reacted with \U0001F44F", false}, NameCase{"Raised hand", false},
                    NameCase{"Priya Raman raised a hand", false},
                    NameCase{"Priya Raman lowered their hand", false}, NameCase{"Bobjoined now", true},
                    NameCase{"You", true}, NameCase{"YOU", true}, NameCase{"Thank you", false},
                    // An overflow tile's count before a word that is no name ("5 others"); a
                    // count before a name, or after the word, leaves the rules as they were.
                    NameCase{"5 others", false}, NameCase{"12 Others", false}, NameCase{"5 others ", true},
                    NameCase{"5 Meet", false}, NameCase{"5 Alice", true}, NameCase{"others 5", true},
                    NameCase{"5others", true}, NameCase{"5  others", false}, NameCase{"٥ others", true}));

TEST(InNotNameRoleTest, ControlsTooltipsAndPlainGroups) {
  const Page page = build(group({
      element("AXButton", {group({text("In a button").tag("button")})}),
      group({text("Hint").tag("tip")}).withSubrole("AXUserInterfaceTooltip"),
      group({text("Lower").tag("lower")}).withSubrole("tooltip"),
      element("AXHeading", {text("Title").tag("heading")}),
      group({group({text("Alice").tag("plain")})}),
  }));
  EXPECT_TRUE(inNotNameRole(page["button"]));
  EXPECT_TRUE(inNotNameRole(page["tip"]));
  EXPECT_TRUE(inNotNameRole(page["heading"]));
  EXPECT_FALSE(inNotNameRole(page["lower"]));  // the subrole test is case-sensitive
  EXPECT_FALSE(inNotNameRole(page["plain"]));
}

TEST(UiTextsTest, CollectsTheCaptionsOfTheBarsControls) {
  const Page page =
      build(group({
                      button("Turn off microphone").withDesc("Leave call"),
                      group({button("").tag("untitled")}).withTitle("A group").withDesc("Inner"),
                      element("AXCheckBox").withDesc("Captions"),
                      text("Not a control"),
                  })
                .tag("bar"));
  EXPECT_EQ(uiTexts(&page["bar"]), (Names{"turn off microphone", "leave call", "captions"}));
  EXPECT_EQ(uiTexts(nullptr), Names{});
}

struct LabelCase {
  El node;
  Names names;
};

void PrintTo(const LabelCase& c, std::ostream* os) {
  *os << c.node.role << " \"" << c.node.title << "\" \"" << c.node.desc << "\"";
}

class NamesInLabelsTest : public testing::TestWithParam<LabelCase> {};

TEST_P(NamesInLabelsTest, HarvestsNamesFromPersonLabels) {
  const Page page = build(group({GetParam().node}));
  EXPECT_EQ(namesInLabels(page.nodes()), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamesInLabelsTest,
    testing::Values(LabelCase{button("More options for Alice Smith"), {"alice smith"}},
                    LabelCase{button("Pin Alice Smith to your main screen"), {"alice smith"}},
                    LabelCase{button("Pin Alice Smith"), {"alice smith"}},
                    // Every pattern is tried, so the last one reads this label as well.
                    LabelCase{button("").withDesc("Mute Alice\u2019s microphone"), {"alice", "mute alice"}},
                    LabelCase{button("mUtE Eve's mic"), {"eve"}},
                    LabelCase{button("Unpin Bob").withDesc("Bob's video"), {"bob"}},
                    LabelCase{element("AXCheckBox").withTitle("Dave'S Camera"), {"dave"}},
                    LabelCase{button("Remove Dave from the call"), {"dave"}},
                    LabelCase{button("Remove Dave from meeting"), {"dave"}},
                    LabelCase{button("MORE OPTIONS FOR ÉMILE"), {"émile"}},
                    LabelCase{button("More options for Alice (You)"), {"alice"}},
                    // Every pattern is tried: two of them match here.
                    LabelCase{button("Pin Carol's video"), {"carol's video", "pin carol"}},
                    LabelCase{button("Pin 10:30"), {}}, LabelCase{button("More options for Meet"), {}},
                    LabelCase{button("More options"), {}}, LabelCase{button("Turn off microphone"), {}},
                    LabelCase{group({}).withTitle("More options for Alice"), {}},
                    LabelCase{text("More options for Alice"), {}}));

TEST(NamesInLabelsTest, GathersOverThePage) {
  const Page page = build(group({
      group({text("Alice"), button("More options for Alice")}),
      group({text("Bob"), button("").withDesc("Pin Bob to the main screen")}),
  }));
  EXPECT_EQ(namesInLabels(page.nodes()), (Names{"alice", "bob"}));
}

TEST(CompilePersonLabelsTest, CompilesTheBuiltInPatterns) {
  compilePersonLabels();
  compilePersonLabels();  // once only; a second call changes nothing
  const Page page = build(button("Unpin Zoë"));
  EXPECT_EQ(namesInLabels(page.nodes()), Names{"zoë"});
}

TEST(PageBuilderTest, NumbersNodesInDocumentOrderAndLinksParents) {
  const Page first = build(group({group({text("a").tag("a")}), text("b").tag("b")}).tag("top"));
  EXPECT_EQ(first.ref("top"), 1);
  EXPECT_EQ(first.ref("a"), 3);
  EXPECT_EQ(first.ref("b"), 4);
  EXPECT_EQ(first.lastRef, 4);
  EXPECT_EQ(first["a"].parent()->parent(), first.root.get());
  const Page second = build(callPage({"Alice"}), first.lastRef + 1);
  EXPECT_EQ(second.root->ref, 5);
  EXPECT_EQ(second["name:Alice"].text(), "Alice");
  EXPECT_EQ(second["name:Alice"].parent(), &second["tile:Alice"]);
  EXPECT_THROW(second["nothing"], std::out_of_range);
  EXPECT_THROW(build(group({text("x").tag("t"), text("y").tag("t")})), std::invalid_argument);
}

}  // namespace
}  // namespace voxtrail
