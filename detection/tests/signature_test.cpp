// Tile signatures and probe descriptions.

#include <gtest/gtest.h>

#include "detection/detector.h"
#include "detection/tests/fixture.h"

namespace voxtrail::test {
namespace {

std::unique_ptr<Node> group(std::optional<Rect> frame, std::vector<std::string> classes = {}) {
  return makeNode(0, "AXGroup", frame, std::move(classes));
}

// A 300 by 200 tile at (100, 200) with classes a and b and one child.
std::unique_ptr<Node> tileWith(std::unique_ptr<Node> child) {
  auto tile = group(Rect{100, 200, 300, 200}, {"a", "b"});
  if (child) tile->appendChild(std::move(child));
  return tile;
}

std::unique_ptr<Node> text(Rect frame, std::vector<std::string> classes = {"x"}) {
  return makeNode(0, "AXStaticText", frame, std::move(classes));
}

struct SignatureCase {
  std::string name;
  std::function<std::unique_ptr<Node>()> make;
  std::string expected;
};

struct SignatureTest : ::testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureTest, Describes) {
  auto node = GetParam().make();
  EXPECT_EQ(signature(*node), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Detector, SignatureTest,
    ::testing::Values(
        SignatureCase{"TopClassesAndLargeFrameLeftOut", [] { return tileWith(nullptr); }, "AXGroup/[]"},
        SignatureCase{"SmallChildRelativeToTheTop",
                      [] {
                        return tileWith(text(Rect{110, 205, 24, 24}));
                      },
                      "AXGroup/[](AXStaticText/[x]@10,5,24x24)"},
        SignatureCase{"ExactlyFortyEight",
                      [] {
                        return tileWith(text(Rect{100, 200, 48, 48}));
                      },
                      "AXGroup/[](AXStaticText/[x]@0,0,48x48)"},
        SignatureCase{"OverFortyEight",
                      [] {
                        return tileWith(text(Rect{100, 200, 48.5, 10}));
                      },
                      "AXGroup/[](AXStaticText/[x])"},
        SignatureCase{"TruncatedTowardZero",
                      [] {
                        return tileWith(text(Rect{99.6, 200.9, 10.9, 10}));
                      },
                      "AXGroup/[](AXStaticText/[x]@0,0,10x10)"},
        SignatureCase{"NegativeTruncated",
                      [] {
                        return tileWith(text(Rect{98.5, 150, 10, 10}));
                      },
                      "AXGroup/[](AXStaticText/[x]@-1,-50,10x10)"},
        SignatureCase{"NegativeWidthUsesMagnitudeAndSmallerEdge",
                      [] {
                        return tileWith(text(Rect{130, 210, -20, -10}));
                      },
                      "AXGroup/[](AXStaticText/[x]@10,0,20x10)"},
        SignatureCase{"NoFrameNoGeometry", [] { return tileWith(makeNode(0, "AXImage")); },
                      "AXGroup/[](AXImage/[])"},
        SignatureCase{"TopWithoutFrameUsesZeroOrigin",
                      [] {
                        auto top = group(std::nullopt);
                        top->appendChild(text(Rect{5, 7, 10, 10}, {"p", "q"}));
                        return top;
                      },
                      "AXGroup/[](AXStaticText/[p q]@5,7,10x10)"},
        SignatureCase{"SmallTopDescribesItself",
                      [] {
                        return makeNode(0, "AXButton", Rect{10, 10, 20, 30}, {"c"});
                      },
                      "AXButton/[]@0,0,20x30"},
        SignatureCase{
            "SubroleAndSiblings",
            [] {
              auto top = group(Rect{0, 0, 100, 100});
              auto& inner = top->appendChild(group(std::nullopt, {"g"}));
              inner.subrole = "AXLandmarkRegion";
              inner.appendChild(text(Rect{1, 2, 3, 4}));
              top->appendChild(makeNode(0, "AXImage", Rect{50, 50, 40, 40}));
              return top;
            },
            "AXGroup/[](AXGroup/AXLandmarkRegion[g](AXStaticText/[x]@1,2,3x4),AXImage/[]@50,50,40x40)"}),
    [](const auto& row) { return row.param.name; });

TEST(Signature, StopsAtTileDepth) {
  auto top = group(std::nullopt);
  Node* last = top.get();
  for (int i = 0; i < tileDepth + 3; ++i) last = &last->appendChild(group(std::nullopt));
  std::string expected = "AXGroup/[]";
  for (int i = 0; i < tileDepth; ++i) expected += "(AXGroup/[]";
  expected += std::string(tileDepth, ')');
  EXPECT_EQ(signature(*top), expected);

  // Asked at the deepest level directly, a node shows no children.
  auto one = group(std::nullopt);
  one->appendChild(group(std::nullopt));
  EXPECT_EQ(signature(*one, std::nullopt, tileDepth), "AXGroup/[]");
  EXPECT_EQ(signature(*one, std::nullopt, tileDepth - 1), "AXGroup/[](AXGroup/[])");
}

TEST(Signature, GivenOriginAndDepth) {
  auto node = text(Rect{10, 20, 5, 5}, {"k"});
  EXPECT_EQ(signature(*node, Point{4, 4}, 1), "AXStaticText/[k]@6,16,5x5");
  EXPECT_EQ(signature(*node, Point{4, 4}), "AXStaticText/[]@6,16,5x5");
}

TEST(Signature, MovingTheWholeTileChangesNothingGrowingAChildDoes) {
  auto make = [](double dx, double grow) {
    auto tile = group(Rect{100 + dx, 200, 300, 200});
    auto& inner = tile->appendChild(group(Rect{110 + dx, 210, 200, 100}, {"inner"}));
    inner.appendChild(makeNode(0, "AXImage", Rect{120 + dx, 220, 20 + grow, 20}));
    return tile;
  };
  const std::string base = signature(*make(0, 0));
  EXPECT_EQ(signature(*make(-37.5, 0)), base);
  EXPECT_EQ(signature(*make(250, 0)), base);
  EXPECT_NE(signature(*make(0, 1)), base);
}

struct ProbeCase {
  std::string name;
  std::function<std::vector<std::unique_ptr<Node>>()> make;
  std::vector<size_t> given;  // indexes into the made roots, in order
  std::string expected;
};

struct ProbeTest : ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTest, Describes) {
  auto roots = GetParam().make();
  std::vector<const Node*> given;
  for (size_t i : GetParam().given) given.push_back(roots.at(i).get());
  EXPECT_EQ(probe(given, "kssMZb"), GetParam().expected);
}

std::unique_ptr<Node> withInner(std::vector<std::string> top, std::vector<std::vector<std::string>> inner) {
  auto node = group(std::nullopt, std::move(top));
  for (auto& classes : inner) node->appendChild(group(std::nullopt, std::move(classes)));
  return node;
}

INSTANTIATE_TEST_SUITE_P(
    Detector, ProbeTest,
    ::testing::Values(
        ProbeCase{"NothingRead", [] { return std::vector<std::unique_ptr<Node>>{}; }, {}, "not read"},
        ProbeCase{"NoProbeClass",
                  [] {
                    std::vector<std::unique_ptr<Node>> v;
                    v.push_back(withInner({"a"}, {{"kssMZbx"}}));
                    return v;
                  },
                  {0},
                  "-"},
        ProbeCase{"OnlyTheFirstNode",
                  [] {
                    std::vector<std::unique_ptr<Node>> v;
                    v.push_back(withInner({"kssMZb"}, {{"b"}}));
                    return v;
                  },
                  {0},
                  "root"},
        ProbeCase{"FirstAndTwoInner",
                  [] {
                    std::vector<std::unique_ptr<Node>> v;
                    v.push_back(withInner({"kssMZb"}, {{"a", "kssMZb", "b", "c", "d"}, {"kssMZb", "z"}}));
                    return v;
                  },
                  {0},
                  "root + inner 2 [AXGroup a b c]"},
        ProbeCase{"InnerWithoutOtherClass",
                  [] {
                    std::vector<std::unique_ptr<Node>> v;
                    v.push_back(withInner({}, {{"kssMZb"}}));
                    return v;
                  },
                  {0},
                  "inner 1 [AXGroup ]"},
        ProbeCase{"ASecondGivenNodeIsInner",
                  [] {
                    std::vector<std::unique_ptr<Node>> v;
                    v.push_back(withInner({"x"}, {}));
                    v.push_back(withInner({"kssMZb", "y"}, {}));
                    return v;
                  },
                  {0, 1},
                  "inner 1 [AXGroup y]"},
        ProbeCase{"ReachedTwiceCountsTwice",
                  [] {
                    std::vector<std::unique_ptr<Node>> v;
                    v.push_back(withInner({"kssMZb"}, {}));
                    v.push_back(withInner({}, {{"kssMZb", "q"}}));
                    return v;
                  },
                  {0, 1, 1, 0},
                  "root + inner 2 [AXGroup q]"}),
    [](const auto& row) { return row.param.name; });

TEST(Probe, ADescendantGivenAgainIsCountedEachTime) {
  auto top = withInner({}, {{"kssMZb"}});
  const Node* inner = top->children()[0].get();
  EXPECT_EQ(probe({top.get(), inner}, "kssMZb"), "inner 2 [AXGroup ]");
  EXPECT_EQ(probe({top.get()}, "other"), "-");
  EXPECT_EQ(probe({inner}, "kssMZb"), "root");
}

}  // namespace
}  // namespace voxtrail::test
