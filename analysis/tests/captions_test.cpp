#include <gtest/gtest.h>

#include "analysis/report.h"
#include "testing/page.h"

namespace voxtrail {

void PrintTo(const CaptionTurn& t, std::ostream* os) {
  *os << t.name << ": " << t.words << (t.isSelf ? " (self)" : "");
}

namespace {

using namespace testing_support;

TEST(CaptionsRegionTest, IsTheNodeLabelledCaptionsNotTheButtonThatTurnsThemOn) {
  const Page page =
      build(web("", Rect{0, 0, 800, 600},
                {button("Turn on captions", {0, 0, 40, 40}), button("Captions", {50, 0, 40, 40}),
                 group({0, 500, 800, 100}, {}).withDesc("Captions").tag("region")}));
  const std::vector<const Node*> nodes = page.root->all();
  EXPECT_EQ(captionsRegion(nodes), &page["region"]);
  EXPECT_EQ(analyse(*page.root, Settings{}).captions, page.ref("region"));
}

struct TurnCase {
  std::string label;
  El region;
  std::optional<CaptionTurn> turn;
};

void PrintTo(const TurnCase& c, std::ostream* os) {
  *os << c.label;
}

class NewestTurnTest : public ::testing::TestWithParam<TurnCase> {};

TEST_P(NewestTurnTest, IsTheLastTurnWithItsNameAndWords) {
  const Page page = build(web("", Rect{0, 0, 800, 600}, {GetParam().region.tag("region")}));
  EXPECT_EQ(newestTurn(page["region"]), GetParam().turn);
}

El region(std::vector<El> children) {
  return group({100, 400, 600, 120}, std::move(children)).withDesc("Captions");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewestTurnTest,
    ::testing::Values(
        // A block per turn (Chromium): the last block, its first text the name.
        TurnCase{"blocks",
                 region({group({100, 400, 600, 20},
                               {image({100, 400, 20, 20}), text("Alice Smith", {130, 400, 80, 16}),
                                group({220, 400, 300, 16}, {text("so that is", {220, 400, 80, 16})})}),
                         group({100, 430, 600, 20}, {text("Bob Martin", {130, 430, 80, 16}),
                                                     text("let us", {220, 430, 60, 16})})}),
                 CaptionTurn{"Bob Martin", "let us"}},
        // The blocks left out (Firefox): the names stand in the leftmost column, the words
        // to their right, wrapped lines too.
        TurnCase{"side_by_side",
                 region({group({130, 400, 80, 16}, {text("Alice Smith", {130, 400, 80, 16})}),
                         text("so that is", {220, 400, 80, 16}),
                         group({130, 430, 80, 16}, {text("Bob Martin", {130, 430, 80, 16})}),
                         text("let us look at the numbers", {220, 430, 400, 16}),
                         text("before we decide", {220, 448, 150, 16})}),
                 CaptionTurn{"Bob Martin", "let us look at the numbers before we decide"}},
        // A new turn with no words yet.
        TurnCase{"just_begun",
                 region({text("Alice Smith", {130, 400, 80, 16}), text("so", {220, 400, 20, 16}),
                         text("Bob Martin", {130, 430, 80, 16})}),
                 CaptionTurn{"Bob Martin", ""}},
        // The user's own turn is marked so.
        TurnCase{"own",
                 region({group({100, 400, 600, 20},
                               {text("You", {130, 400, 30, 16}), text("hi", {170, 400, 20, 16})})}),
                 CaptionTurn{"You", "hi", true}},
        TurnCase{"empty", region({group({100, 400, 600, 20}, {image({100, 400, 20, 20})})}), std::nullopt}),
    [](const ::testing::TestParamInfo<TurnCase>& p) { return p.param.label; });

TEST(PeopleListedTest, TheNamedRowsOfAListThatHaveTheFormOfAName) {
  const Page page = build(
      web("", Rect{0, 0, 800, 600},
          {element("AXList", {group({}).withDesc("Alice Smith"), group({}).withDesc("(You)"),
                              group({}).withTitle("Bob Martin"), group({}).withDesc("10:30"), group({})})}));
  EXPECT_EQ(peopleListed(page.root->all()), (std::vector<std::string>{"Alice Smith", "Bob Martin"}));
}

}  // namespace
}  // namespace voxtrail
