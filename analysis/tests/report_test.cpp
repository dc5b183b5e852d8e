#include <gtest/gtest.h>

#include "analysis/report.h"
#include "testing/page.h"

namespace voxtrail {
namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;

// meetingCode

struct CodeCase {
  std::string address;
  std::optional<std::string> code;
};

class MeetingCodeTest : public testing::TestWithParam<CodeCase> {};

TEST_P(MeetingCodeTest, TakesTheCodeFromAnAddressOnTheMeetHost) {
  EXPECT_EQ(meetingCode(GetParam().address), GetParam().code) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MeetingCodeTest,
    testing::Values(CodeCase{"https://meet.google.com/abc-defg-hij", "abc-defg-hij"},
                    CodeCase{"https://meet.google.com/lookup/abc-defg-hij", "abc-defg-hij"},
                    CodeCase{"https://meet.google.com/abc-defg-hij?authuser=1#x", "abc-defg-hij"},
                    CodeCase{"https://meet.google.com:443/abc-defg-hij", "abc-defg-hij"},
                    CodeCase{"https://someone@meet.google.com/abc-defg-hij", "abc-defg-hij"},
                    CodeCase{"https://meet.google.com//abc-defg-hij//", "abc-defg-hij"},
                    CodeCase{"https://meet.google.com/x/abc-defg-hij/klm-nopq-rst", "abc-defg-hij"},
                    CodeCase{"http://meet.google.com/abc-defg-hij", "abc-defg-hij"},
                    CodeCase{"https://meet.google.com/%61bc-defg-hij", "abc-defg-hij"},  // pieces are decoded
                    CodeCase{"https://meet.google.com/abc-defg-hij%0A", std::nullopt},
                    CodeCase{"https://meet.google.com/abc%2Fdefg-hij", std::nullopt},
                    CodeCase{"https://meet.google.com/ABC-DEFG-HIJ", std::nullopt},
                    CodeCase{"https://meet.google.com/abc-defg-hijk", std::nullopt},
                    CodeCase{"https://meet.google.com/abc-defg-hi", std::nullopt},
                    CodeCase{"https://meet.google.com/abc_defg-hij", std::nullopt},
                    CodeCase{"https://meet.google.com/", std::nullopt},
                    CodeCase{"https://meet.google.com", std::nullopt},
                    CodeCase{"https://meet.google.com/?code=abc-defg-hij", std::nullopt},
                    CodeCase{"https://meet.google.com/#abc-defg-hij", std::nullopt},
                    CodeCase{"https://xmeet.google.com/abc-defg-hij", std::nullopt},
                    CodeCase{"https://a.meet.google.com/abc-defg-hij", std::nullopt},
                    CodeCase{"https://meet.google.com.example/abc-defg-hij", std::nullopt},
                    CodeCase{"https://MEET.google.com/abc-defg-hij", std::nullopt},
                    CodeCase{"meet.google.com/abc-defg-hij", std::nullopt},  // no host without a scheme
                    CodeCase{"https://meet.google.com/abc-defg-hij now", std::nullopt},  // not a URL
                    CodeCase{"", std::nullopt}));

// commonAncestor

TEST(CommonAncestorTest, IsTheDeepestSharedAncestorOrSelf) {
  const Page page =
      build(group({group({text("a").tag("a"), group({text("b").tag("b")}).tag("bg")}).tag("mid"),
                   text("c").tag("c")})
                .tag("top"));
  const Page other = build(text("elsewhere").tag("x"));
  EXPECT_EQ(commonAncestor({}), nullptr);
  EXPECT_EQ(commonAncestor({&page["a"]}), &page["a"]);
  EXPECT_EQ(commonAncestor({&page["bg"], &page["b"]}), &page["bg"]);
  EXPECT_EQ(commonAncestor({&page["a"], &page["b"]}), &page["mid"]);
  EXPECT_EQ(commonAncestor({&page["b"], &page["a"], &page["c"]}), &page["top"]);
  EXPECT_EQ(commonAncestor({&page["a"], &other["x"]}), nullptr);
}

// controlsBar

struct BarCase {
  const char* what;
  std::optional<Rect> page;
  std::vector<El> bottom;  // the page's last children, after a labelled group when `labelled`
  bool labelled;
  std::string bar;  // tag of the expected bar, empty for none
};

void PrintTo(const BarCase& c, std::ostream* os) {
  *os << c.what;
}

class ControlsBarTest : public testing::TestWithParam<BarCase> {};

TEST_P(ControlsBarTest, FindsTheBottomRowOrTheLabelledGroup) {
  std::vector<El> children{group(Rect{0, 0, 1280, 600}, {text("Alice")})};
  if (GetParam().labelled) children.push_back(group({}).withDesc("Call Controls").tag("labelled"));
  for (const El& e : GetParam().bottom) children.push_back(e);
  const Page page = build(web("https://meet.google.com/abc-defg-hij", GetParam().page, children));
  const Node* found = controlsBar(page.nodes(), page.root->frame);
  EXPECT_EQ(found, GetParam().bar.empty() ? nullptr : &page[GetParam().bar]) << GetParam().what;
}

const Rect screen{0, 0, 1280, 800};
const Strings five{"Mic", "Camera", "Hand", "More", "Leave call"};
const Strings four{"Mic", "Camera", "Hand", "Leave call"};

El row(const Strings& titles, double y, std::string tag = "row") {
  return group(buttonRow(titles, 400, y)).tag(std::move(tag));
}

El drifting() {
  std::vector<El> buttons;
  for (int i = 0; i < 5; ++i)
    buttons.push_back(button("B", {400 + 50.0 * i, 740 + 5.0 * i, 40, 40}));  // centres 760, 765, ... 780
  return group(std::move(buttons));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControlsBarTest,
    testing::Values(
        BarCase{"five buttons 50 apart", screen, {row(five, 740)}, true, "row"},
        BarCase{"four buttons", screen, {row(four, 740)}, true, "labelled"},
        BarCase{"four buttons, no label", screen, {row(four, 740)}, false, ""},
        BarCase{"two centres in one 8-point column",
                screen,
                {group({button("A", {400, 740, 40, 40}), button("B", {402, 740, 40, 40}),
                        button("C", {450, 740, 40, 40}), button("D", {500, 740, 40, 40}),
                        button("E", {550, 740, 40, 40})})},
                true,
                "labelled"},
        BarCase{"a drifting row splits", screen, {drifting()}, true, "labelled"},
        BarCase{"no page frame", std::nullopt, {row(five, 740)}, true, "labelled"},
        BarCase{"no page frame, no label", std::nullopt, {row(five, 740)}, false, ""},
        BarCase{"a page of height 0", Rect{0, 0, 1280, 0}, {row(five, 740)}, true, "labelled"},
        BarCase{"above the bottom quarter", screen, {row(five, 560)}, true, "labelled"},
        BarCase{"a page lower on the screen", Rect{0, 100, 1280, 800}, {row(five, 640)}, false, ""},
        // A window low on a tall screen: its page spans y 400 to 1200, so its upper half ends
        // at 800, not at 400.
        BarCase{"low on a tall screen, an ancestor reaching into the upper half",
                Rect{0, 400, 1280, 800},
                {group(Rect{0, 700, 1280, 500}, buttonRow(five, 400, 1100)).tag("tall")},
                true,
                "labelled"},
        BarCase{"low on a tall screen, an ancestor in the lower half",
                Rect{0, 400, 1280, 800},
                {group(Rect{0, 820, 1280, 380}, buttonRow(five, 400, 1100)).tag("low")},
                true,
                "low"},
        BarCase{"buttons too large",
                screen,
                {group({button("A", {400, 700, 241, 40}), button("B", {650, 740, 40, 40}),
                        button("C", {700, 740, 40, 40}), button("D", {750, 740, 40, 40}),
                        button("E", {800, 740, 40, 40})})},
                false,
                ""},
        BarCase{"of two full rows the upper wins",
                screen,
                {row(five, 620, "upper"), row(five, 740)},
                false,
                "upper"},
        BarCase{"the nearest ancestor of a split row",
                screen,
                {group({group(buttonRow({"A", "B", "C"}, 400, 740)), group(buttonRow({"D", "E"}, 550, 740))})
                     .tag("both")},
                false,
                "both"},
        BarCase{"a labelled toolbar",
                screen,
                {toolbar(Rect{0, 0, 10, 10}, {}).withTitle("Anrufsteuerung").tag("toolbar")},
                false,
                "toolbar"},
        BarCase{"a labelled button is no bar", screen, {button("Call controls")}, false, ""}));

// analyse

struct PageCase {
  const char* what;
  El page;
  int score;
  Strings signals;
};

class AnalyseTest : public testing::TestWithParam<PageCase> {};

TEST_P(AnalyseTest, ScoresThePage) {
  const Page page = build(GetParam().page);
  const Report report = analyse(*page.root, Settings{});
  EXPECT_EQ(report.score, GetParam().score) << GetParam().what;
  EXPECT_EQ(report.signals, GetParam().signals) << GetParam().what;
}

El waitingRoom(El control) {
  return web("https://meet.google.com/abc-defg-hij", screen,
             {group({text("Ready to join?"), image({400, 200, 480, 270})}), std::move(control)});
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnalyseTest,
    testing::Values(
        PageCase{
            "a call page", callPage({"Alice", "Bob", "Carol"}), 5, {"url", "leave", "controls", "tiles"}},
        PageCase{"a waiting screen", waitingRoom(button("").withDesc("ASK TO JOIN")), -1, {"url", "join"}},
        PageCase{"a leave phrase in capitals in the description",
                 waitingRoom(button("").withDesc("LEAVE CALL")),
                 3,
                 {"url", "leave"}},
        PageCase{"a leave phrase on a check box",
                 waitingRoom(element("AXCheckBox").withTitle("Hang up now")),
                 3,
                 {"url", "leave"}},
        PageCase{"a leave phrase on a group is no control",
                 waitingRoom(group({}).withTitle("Leave call")),
                 1,
                 {"url"}},
        PageCase{"leave and rejoin",
                 waitingRoom(group({button("Leave call"), button("Rejoin")})),
                 1,
                 {"url", "leave", "join"}},
        PageCase{"a page elsewhere",
                 web("https://example.com/abc-defg-hij", screen,
                     {element("AXHeading", {text("News")}), element("AXLink", {text("Read more")}),
                      text("Posted at 10:30")}),
                 0,
                 {}}));

TEST(AnalyseTest, ReportsCodeStrategyCountsAndTiles) {
  const Page page = build(callPage({"Alice", "Bob (You)", "Carol"}));
  const Report report = analyse(*page.root, Settings{});
  EXPECT_EQ(report.code, "abc-defg-hij");
  EXPECT_EQ(report.strategy, "layout");
  EXPECT_EQ(report.counts, (Strings{"class 0", "layout 3", "labels 0", "repeated 3"}));
  EXPECT_EQ(report.tiles, (std::vector<Tile>{{"Alice", {page.ref("tile:Alice")}, false},
                                             {"Bob", {page.ref("tile:Bob (You)")}, true},
                                             {"Carol", {page.ref("tile:Carol")}, false}}));
}

TEST(AnalyseTest, AnEmptyPage) {
  const Node root;
  const Report report = analyse(root, Settings{});
  EXPECT_FALSE(report.code);
  EXPECT_EQ(report.score, 0);
  EXPECT_TRUE(report.signals.empty());
  EXPECT_EQ(report.strategy, "none");
  EXPECT_EQ(report.counts, (Strings{"class 0", "layout 0", "labels 0", "repeated 0"}));
}

}  // namespace
}  // namespace voxtrail
