#include <gtest/gtest.h>

#include "analysis/names.h"
#include "analysis/report.h"
#include "capture/text.h"
#include "testing/page.h"

namespace voxtrail {
namespace {

using namespace testing_support;

Candidate candidateAt(const Node& node) {
  const ParsedName parsed = parseName(node.text());
  return Candidate{&node, parsed.name, parsed.isSelf, lowercased(parsed.name)};
}

std::vector<Candidate> candidates(const Page& page, const std::vector<std::string>& tags) {
  std::vector<Candidate> list;
  for (const std::string& t : tags) list.push_back(candidateAt(page[t]));
  return list;
}

std::vector<std::string> names(const std::vector<Tile>& tiles) {
  std::vector<std::string> out;
  for (const Tile& t : tiles) out.push_back(t.name);
  return out;
}

// isTileShaped

struct ShapeCase {
  std::optional<Rect> box, inner;
  bool shaped;
};

class IsTileShapedTest : public testing::TestWithParam<ShapeCase> {};

TEST_P(IsTileShapedTest, NeedsABoxWithTheNameInItsLowerHalf) {
  Node box, inner;
  box.frame = GetParam().box;
  inner.frame = GetParam().inner;
  EXPECT_EQ(isTileShaped(box, inner), GetParam().shaped);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsTileShapedTest,
    testing::Values(ShapeCase{Rect{0, 0, 300, 200}, Rect{100, 140, 100, 20}, true},
                    ShapeCase{Rect{0, 0, 300, 200}, Rect{100, 40, 100, 20}, false},   // upper half
                    ShapeCase{Rect{0, 0, 300, 100}, Rect{100, 70, 100, 20}, false},   // too wide
                    ShapeCase{Rect{0, 0, 100, 56}, Rect{10, 30, 50, 23}, false},      // name too high
                    ShapeCase{Rect{0, 0, 100, 56}, Rect{10, 30, 50, 22}, true},       //
                    ShapeCase{Rect{0, 0, 99, 100}, Rect{10, 70, 50, 20}, false},      // too narrow
                    ShapeCase{Rect{0, 0, 100, 55}, Rect{10, 30, 50, 20}, false},      // too low
                    ShapeCase{Rect{0, 0, 100, 200}, Rect{10, 150, 50, 20}, true},     //
                    ShapeCase{Rect{0, 0, 100, 201}, Rect{10, 150, 50, 20}, false},    // too tall
                    ShapeCase{Rect{0, 0, 300, 200}, Rect{100, 190, 100, 20}, true},   // centre on the edge
                    ShapeCase{Rect{0, 0, 300, 200}, Rect{100, 200, 100, 20}, false},  // below
                    ShapeCase{Rect{0, 0, 300, 200}, Rect{290, 140, 100, 20}, false},  // right of it
                    // A long name cut by an ellipsis in a narrow tile: its text box runs past
                    // the tile, from the tile's left half.
                    ShapeCase{Rect{0, 0, 137, 77}, Rect{12, 52, 269, 17}, true},
                    ShapeCase{Rect{0, 0, 137, 77}, Rect{80, 52, 269, 17},
                              false},  // starts right of the middle
                    ShapeCase{Rect{300, 200, -300, -200}, Rect{100, 140, 100, 20}, true},  // as standardised
                    ShapeCase{std::nullopt, Rect{100, 140, 100, 20}, false},
                    ShapeCase{Rect{0, 0, 300, 200}, std::nullopt, false}));

// add

TEST(AddTest, MergesByLowerCasedName) {
  std::vector<Tile> tiles;
  add(Tile{"Émile", {1}, false}, tiles);
  add(Tile{"Bob", {2}, false}, tiles);
  add(Tile{"ÉMILE", {3, 1}, true}, tiles);
  add(Tile{"émile", {3}, false}, tiles);
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_EQ(tiles[0], (Tile{"Émile", {1, 3}, true}));
  EXPECT_EQ(tiles[1], (Tile{"Bob", {2}, false}));
}

// tilesAround

TEST(TilesAroundTest, ClimbsToTheHighestContainerOfTheNameBelowTheRoot) {
  const Page page = build(web("", std::nullopt,
                              {group({group({text("Alice").tag("alice")}).tag("inner")}).tag("outer"),
                               group({text("Bob").tag("bob")}).tag("bobs")}));
  const auto found = candidates(page, {"alice", "bob"});
  EXPECT_EQ(tilesAround(found, *page.root, nullptr, false),
            (std::vector<Tile>{{"Alice", {page.ref("outer")}, false}, {"Bob", {page.ref("bobs")}, false}}));
  // With layout on, a climb that met no tile-shaped box gives no tile.
  EXPECT_TRUE(tilesAround(found, *page.root, nullptr, true).empty());
}

TEST(TilesAroundTest, TwoNamesInOneContainerStopBelowIt) {
  const Page page = build(
      web("", std::nullopt,
          {group({group({text("Alice").tag("alice")}).tag("a"), group({text("Bob").tag("bob")}).tag("b")})
               .tag("shared")}));
  EXPECT_EQ(tilesAround(candidates(page, {"alice", "bob"}), *page.root, nullptr, false),
            (std::vector<Tile>{{"Alice", {page.ref("a")}, false}, {"Bob", {page.ref("b")}, false}}));
}

TEST(TilesAroundTest, TheSameNameInOtherLetterCaseDoesNotStopTheClimb) {
  // A name label and a hover label of one tile; the wide wrapper stops only the first climb.
  const Page page = build(
      web("", std::nullopt,
          {group({group(Rect{0, 0, 300, 200}, {text("Alice", {10, 160, 100, 20}).tag("name")}).tag("box"),
                  text("ALICE").tag("hover")})
               .at({0, 0, 600, 400})
               .tag("wrapper")}));
  EXPECT_EQ(tilesAround(candidates(page, {"name", "hover"}), *page.root, nullptr, false),
            (std::vector<Tile>{{"Alice", {page.ref("box"), page.ref("wrapper")}, false}}));
}

struct AreaCase {
  std::optional<Rect> wrapper;
  std::string container;
};

class AreaRuleTest : public testing::TestWithParam<AreaCase> {};

TEST_P(AreaRuleTest, StopsWhereTheParentOutgrowsTheTile) {
  El wrapper =
      group({group(Rect{0, 0, 300, 200}, {text("Alice", {100, 140, 100, 20}).tag("alice")}).tag("box")})
          .tag("wrapper");
  wrapper.frame = GetParam().wrapper;
  const Page page = build(web("", Rect{0, 0, 1280, 800}, {wrapper}));
  for (bool layout : {false, true})
    EXPECT_EQ(tilesAround(candidates(page, {"alice"}), *page.root, nullptr, layout),
              (std::vector<Tile>{{"Alice", {page.ref(GetParam().container)}, false}}));
}

INSTANTIATE_TEST_SUITE_P(Table, AreaRuleTest,
                         testing::Values(AreaCase{Rect{0, 0, 400, 300}, "box"},      // 120000 > 1.6 * 60000
                                         AreaCase{Rect{0, 0, 320, 300}, "wrapper"},  // 96000, not greater
                                         AreaCase{Rect{0, 0, 321, 300}, "box"},      //
                                         AreaCase{std::nullopt, "wrapper"}));        // no frame, no area test

TEST(TilesAroundTest, StopsBelowTheBarLine) {
  const Page page = build(web("", std::nullopt,
                              {group({group({text("Alice").tag("alice")}).tag("tile"),
                                      group(buttonRow({"A", "B", "C", "D", "E"}, 0, 0)).tag("bar")})
                                   .tag("main")}));
  const auto found = candidates(page, {"alice"});
  EXPECT_EQ(tilesAround(found, *page.root, &page["bar"], false),
            (std::vector<Tile>{{"Alice", {page.ref("tile")}, false}}));
  EXPECT_EQ(tilesAround(found, *page.root, nullptr, false),
            (std::vector<Tile>{{"Alice", {page.ref("main")}, false}}));
}

// repeatedTiles

TEST(RepeatedTilesTest, FourAlikeSiblingsGiveFourTilesInChildOrder) {
  const Page page = build(group({group({text("Ann").tag("a"), image({})}).tag("1"),
                                 group({text("Ben").tag("b"), image({})}).tag("2"),
                                 group({text("Cai").tag("c"), image({})}).tag("3"),
                                 group({text("You").tag("d"), image({})}).tag("4")}));
  EXPECT_EQ(repeatedTiles(page.nodes(), candidates(page, {"a", "b", "c", "d"})),
            (std::vector<Tile>{{"Ann", {page.ref("1")}, false},
                               {"Ben", {page.ref("2")}, false},
                               {"Cai", {page.ref("3")}, false},
                               {"You", {page.ref("4")}, true}}));
}

struct RepeatedCase {
  const char* what;
  El page;
  std::vector<std::string> candidates;
  std::vector<std::string> names;  // of the tiles, in order
};

class RepeatedTilesRulesTest : public testing::TestWithParam<RepeatedCase> {};

TEST_P(RepeatedTilesRulesTest, Rules) {
  const Page page = build(GetParam().page);
  EXPECT_EQ(names(repeatedTiles(page.nodes(), candidates(page, GetParam().candidates))), GetParam().names)
      << GetParam().what;
}

El member(std::vector<El> texts) {
  return group(std::move(texts));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RepeatedTilesRulesTest,
    testing::Values(
        RepeatedCase{"a member with two names rejects the group (its own two texts form one)",
                     group({member({text("Ann").tag("a"), text("Bea").tag("b")}),
                            member({text("Cai").tag("c")}), member({text("Dan").tag("d")})}),
                     {"a", "b", "c", "d"},
                     {"Ann", "Bea"}},
        RepeatedCase{
            "one name twice in other letter case is one name",
            group({member({text("Ann").tag("a"), text("ANN").tag("b")}), member({text("Cai").tag("c")})}),
            {"a", "b", "c"},
            {"Ann", "Cai"}},
        RepeatedCase{
            "members without a name make no tile",
            group({member({text("Ann").tag("a")}), member({text("-")}), member({text("Cai").tag("c")})}),
            {"a", "c"},
            {"Ann", "Cai"}},
        RepeatedCase{"a group needs two named members",
                     group({member({text("Ann").tag("a")}), member({text("-")}), member({text("-")})}),
                     {"a"},
                     {}},
        RepeatedCase{"three siblings beat two that come first",
                     group({group({member({text("Ann").tag("a")}), member({text("Bea").tag("b")})}),
                            group({member({text("Cai").tag("c")}), member({text("Dan").tag("d")}),
                                   member({text("Eve").tag("e")})})}),
                     {"a", "b", "c", "d", "e"},
                     {"Cai", "Dan", "Eve"}},
        RepeatedCase{"of two groups of three, the first in document order wins",
                     group({group({member({text("Ann").tag("a")}), member({text("Bea").tag("b")}),
                                   member({text("Cai").tag("c")})}),
                            group({member({text("Dan").tag("d")}), member({text("Eve").tag("e")}),
                                   member({text("Fay").tag("f")})})}),
                     {"a", "b", "c", "d", "e", "f"},
                     {"Ann", "Bea", "Cai"}},
        RepeatedCase{"under one parent, the key met first wins a tie",
                     group({member({text("Ann").tag("a")}), element("AXList", {text("Bea").tag("b")}),
                            member({text("Cai").tag("c")}), element("AXList", {text("Dan").tag("d")})}),
                     {"a", "b", "c", "d"},
                     {"Ann", "Cai"}},
        RepeatedCase{"children with other roles are not built alike",
                     group({member({text("Ann").tag("a"), button("Pin")}), member({text("Bea").tag("b")})}),
                     {"a", "b"},
                     {}},
        RepeatedCase{"no candidates", group({member({text("Ann")}), member({text("Bea")})}), {}, {}}));

TEST(RepeatedTilesTest, MembersWithTheSameNameMakeOneTileWithBothRefs) {
  const Page page =
      build(group({member({text("Ann").tag("a")}).tag("1"), member({text("ann").tag("b")}).tag("2")}));
  EXPECT_EQ(repeatedTiles(page.nodes(), candidates(page, {"a", "b"})),
            (std::vector<Tile>{{"Ann", {page.ref("1"), page.ref("2")}, false}}));
}

// A parent of a great many children, and a name in a great many of them, keep the same rules.
TEST(RepeatedTilesTest, AParentOfManyChildrenKeepsTheRules) {
  // Two groups of sixty interleaved, the lists first: on a tie the key met first wins.
  std::vector<El> kids;
  std::vector<std::string> tags, expected;
  for (int i = 0; i < 120; ++i) {
    const std::string name = "Person " + std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i);
    const std::string tag = "t" + std::to_string(i);
    kids.push_back(i % 2 ? member({text(name).tag(tag)}) : element("AXList", {text(name).tag(tag)}));
    tags.push_back(tag);
    if (i % 2 == 0) expected.push_back(name);
  }
  const Page page = build(group(std::move(kids)));
  EXPECT_EQ(names(repeatedTiles(page.nodes(), candidates(page, tags))), expected);
}

TEST(RepeatedTilesTest, ANameInManyMembersMakesOneTileWithAllTheirRefsInOrder) {
  std::vector<El> kids;
  std::vector<std::string> tags;
  for (int i = 0; i < 150; ++i) {
    kids.push_back(member({text(i % 2 ? "Ann" : "ANN").tag("a" + std::to_string(i))}).tag(std::to_string(i)));
    tags.push_back("a" + std::to_string(i));
  }
  const Page page = build(group(std::move(kids)));
  std::vector<int64_t> refs;
  for (int i = 0; i < 150; ++i) refs.push_back(page.ref(std::to_string(i)));
  EXPECT_EQ(repeatedTiles(page.nodes(), candidates(page, tags)), (std::vector<Tile>{{"ANN", refs, false}}));
}

// findTiles

Settings withOnly(std::optional<std::string> only, std::string ignore = "") {
  Settings s;
  s.only = std::move(only);
  s.ignore = std::move(ignore);
  return s;
}

TileFinding findOn(const Page& page, const Settings& settings = {}, const Node* bar = nullptr) {
  return findTiles(*page.root, page.nodes(), bar, settings);
}

TEST(FindTilesTest, LayoutWinsOverAClassFindingOfOnlyTheUser) {
  El page = callPage({"Alice", "Bob", "Carol"});
  page.children.insert(page.children.begin(), group({text("You").withClasses({"x", "notranslate"})}));
  const Page built = build(page);
  const TileFinding found = findOn(built, {}, &built["bar"]);
  EXPECT_EQ(found.strategy, "layout");
  EXPECT_EQ(names(found.tiles), (std::vector<std::string>{"Alice", "Bob", "Carol"}));
  EXPECT_EQ(found.counts, (std::vector<std::string>{"class 1", "layout 3", "labels 0", "repeated 3"}));
  EXPECT_EQ(found.tiles[0].refs, std::vector<int64_t>{built.ref("tile:Alice")});
}

struct StrategyCase {
  const char* strategy;
  El page;
  std::vector<std::string> names;
  std::vector<std::string> counts;
};

class StrategyTest : public testing::TestWithParam<StrategyCase> {};

TEST_P(StrategyTest, FirstStrategyWithAnotherPersonWins) {
  const Page page = build(GetParam().page);
  const TileFinding found = findOn(page, {}, page.find("bar"));
  EXPECT_EQ(found.strategy, GetParam().strategy);
  EXPECT_EQ(names(found.tiles), GetParam().names);
  EXPECT_EQ(found.counts, GetParam().counts);
}

El labelledPage() {
  return web(
      "", std::nullopt,
      {group({text("Alice"), button("More options for Alice")}),
       group({text("Bob"), button("").withDesc("Pin Bob to your main screen")}), group({text("Notes")})});
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrategyTest,
    testing::Values(
        StrategyCase{"class",
                     web("", std::nullopt,
                         {group({group({group({text("Alice")})}).withClasses({"notranslate"})}),
                          group({group({text("Bob (You)")}).withClasses({"notranslate"})})}),
                     {"Alice", "Bob"},
                     {"class 2", "layout 0", "labels 0", "repeated 2"}},
        StrategyCase{"layout",
                     callPage({"Alice", "Bob"}),
                     {"Alice", "Bob"},
                     {"class 0", "layout 2", "labels 0", "repeated 2"}},
        StrategyCase{
            "labels", labelledPage(), {"Alice", "Bob"}, {"class 0", "layout 0", "labels 2", "repeated 2"}},
        StrategyCase{"repeated",
                     web("", std::nullopt,
                         {group({image({}), text("Alice")}), group({image({}), text("Bob")}),
                          group({image({}), text("Carol")})}),
                     {"Alice", "Bob", "Carol"},
                     {"class 0", "layout 0", "labels 0", "repeated 3"}},
        StrategyCase{"class",  // only the user anywhere: the first strategy with a tile stays
                     web("", std::nullopt,
                         {group({text("You").withClasses({"notranslate"})}), group({text("Ich (du)")})}),
                     {"You"},
                     {"class 1", "layout 0", "labels 0", "repeated 2"}},
        StrategyCase{"none",
                     web("", std::nullopt, {element("AXHeading", {text("Welcome")}), text("12:30")}),
                     {},
                     {"class 0", "layout 0", "labels 0", "repeated 0"}}));

TEST(FindTilesTest, OnlyRunsTheNamedStrategy) {
  const Page labelled = build(labelledPage());
  TileFinding found = findOn(labelled, withOnly("labels"));
  EXPECT_EQ(found.strategy, "labels");
  EXPECT_EQ(found.counts, std::vector<std::string>{"labels 2"});

  const Page call = build(callPage({"Alice", "Bob"}));
  found = findOn(call, withOnly("labels"));
  EXPECT_EQ(found.strategy, "none");
  EXPECT_TRUE(found.tiles.empty());
  EXPECT_EQ(found.counts, std::vector<std::string>{"labels 0"});

  found = findOn(call, withOnly("everything"));
  EXPECT_EQ(found.strategy, "none");
  EXPECT_TRUE(found.tiles.empty());
  EXPECT_TRUE(found.counts.empty());
}

TEST(FindTilesTest, TheIgnoredNameMarksTheUsersTileWithoutTheFormTest) {
  const Page page = build(callPage({"R2D2", "Alice"}));
  EXPECT_EQ(names(findOn(page).tiles), std::vector<std::string>{"Alice"});  // R2D2 fails the form test
  const TileFinding found = findOn(page, withOnly(std::nullopt, "r2d2"));
  EXPECT_EQ(found.tiles, (std::vector<Tile>{{"R2D2", {page.ref("tile:R2D2")}, true},
                                            {"Alice", {page.ref("tile:Alice")}, false}}));
}

TEST(FindTilesTest, BarTextsCaptionsAndControlTextsAreNoCandidates) {
  El page = callPage({"Alice", "Raise hand"});  // "Raise hand" is a caption of the bar
  page.children.back().children.push_back(text("Bob", {10, 750, 60, 20}));  // inside the bar
  page.children.front().children.push_back(
      element("AXButton", Rect{900, 300, 300, 200}, {text("Carol", {950, 450, 100, 20})}));
  const Page built = build(page);
  const TileFinding found = findOn(built, {}, &built["bar"]);
  EXPECT_EQ(names(found.tiles), std::vector<std::string>{"Alice"});
  // Without the bar, its texts are candidates like any other.
  EXPECT_EQ(names(findOn(built).tiles), (std::vector<std::string>{"Alice", "Raise hand"}));
}

}  // namespace
}  // namespace voxtrail

namespace voxtrail {
namespace {

using namespace testing_support;

// A grid of 800 by 600 whose tiles (388 by 288, 8 apart and from the edges) are left out of
// the tree: each tile's name box, its "More options" button and, on Bob's, a level-meter bar
// stand side by side in the grid. With `boxes`, each tile keeps its own box around them.
Page flatGrid(const std::vector<std::string>& names, bool boxes = false) {
  std::vector<El> parts;
  for (size_t i = 0; i < names.size(); ++i) {
    const double x = 8 + 396.0 * static_cast<double>(i % 2), y = 8 + 296.0 * static_cast<double>(i / 2);
    std::vector<El> own;
    if (names[i] == "Bob")
      own.push_back(group({x + 190, y + 40, 3, 10}, {text("|", {x + 190, y + 40, 3, 10})}));
    own.push_back(group({x + 8, y + 240, 80, 17}, {text(names[i], {x + 8, y + 240, 80, 17})}).tag(names[i]));
    own.push_back(button("More options for " + names[i], {x, y + 262, 32, 24}));
    if (boxes) {
      parts.push_back(group({x, y, 388, 288}, own).tag("box:" + names[i]));
    } else {
      parts.insert(parts.end(), own.begin(), own.end());
    }
  }
  return build(web("", Rect{0, 0, 800, 700}, {group({0, 0, 800, 600}, parts).tag("grid")}));
}

std::vector<Tile> tilesOf(const Page& page, const std::vector<std::string>& names,
                          const std::string& prefix = "") {
  std::vector<Tile> tiles;
  for (const std::string& n : names) tiles.push_back(Tile{n, {page.ref(prefix + n)}});
  return tiles;
}

TEST(PlaceTilesTest, TilesLeftOutOfTheTreeGetTheCellsOfTheGrid) {
  const Page page = flatGrid({"Alice", "Bob", "Carol", "Dan"});
  std::vector<Tile> tiles = tilesOf(page, {"Alice", "Bob", "Carol", "Dan"});
  placeTiles(page.root->all(), tiles);
  const int64_t grid = page.ref("grid");
  // The cells meet where the tiles' gaps are, and the outer cells reach the grid's edges.
  const std::vector<Rect> areas{
      {0, 0, 396, 296}, {396, 0, 404, 296}, {0, 296, 396, 304}, {396, 296, 404, 304}};
  for (size_t i = 0; i < tiles.size(); ++i) {
    ASSERT_TRUE(tiles[i].place) << tiles[i].name;
    EXPECT_EQ(tiles[i].place->within, grid);
    EXPECT_EQ(tiles[i].place->area, areas[i]) << tiles[i].name;
  }
}

TEST(PlaceTilesTest, OneRowSpansTheGridsHeight) {
  const Page page = flatGrid({"Alice", "Bob"});
  std::vector<Tile> tiles = tilesOf(page, {"Alice", "Bob"});
  placeTiles(page.root->all(), tiles);
  ASSERT_TRUE(tiles[0].place && tiles[1].place);
  EXPECT_EQ(tiles[0].place->area, (Rect{0, 0, 396, 600}));
  EXPECT_EQ(tiles[1].place->area, (Rect{396, 0, 404, 600}));
}

TEST(PlaceTilesTest, TilesInTheirOwnBoxesAndALoneSmallTileStayAsTheyAre) {
  // Each tile its own box: the tiles are those boxes, nothing is placed.
  const Page boxed = flatGrid({"Alice", "Bob", "Carol"}, true);
  std::vector<Tile> tiles = tilesOf(boxed, {"Alice", "Bob", "Carol"}, "box:");
  const std::vector<Tile> before = tiles;
  placeTiles(boxed.root->all(), tiles);
  EXPECT_EQ(tiles, before);
  // A small tile alone under its parent has no neighbours to share the parent with.
  const Page lone = flatGrid({"Alice", "Bob"});
  std::vector<Tile> one = tilesOf(lone, {"Alice"});
  placeTiles(lone.root->all(), one);
  EXPECT_FALSE(one[0].place);
}

// Tile finding places what it found: the names' boxes of a flattened grid.
TEST(PlaceTilesTest, FindTilesPlacesTheTilesOfAFlattenedGrid) {
  const Page page = flatGrid({"Alice", "Bob", "Carol", "Dan"});
  const std::vector<const Node*> nodes = page.root->all();
  const TileFinding found = findTiles(*page.root, nodes, nullptr, Settings{});
  ASSERT_EQ(found.tiles.size(), 4u) << found.strategy;
  for (const Tile& t : found.tiles) {
    ASSERT_TRUE(t.place) << t.name;
    EXPECT_EQ(t.place->within, page.ref("grid"));
  }
}

}  // namespace
}  // namespace voxtrail
