#include "capture/node.h"

#include <gtest/gtest.h>

#include <limits>

namespace voxtrail {
namespace {

std::unique_ptr<Node> named(const std::string& title) {
  auto node = std::make_unique<Node>();
  node->title = title;
  return node;
}

std::vector<std::string> titles(const std::vector<const Node*>& nodes) {
  std::vector<std::string> out;
  for (const Node* n : nodes) out.push_back(n->title);
  return out;
}

TEST(NodeTest, AllIsPreOrderAndLineageClimbsToTheTop) {
  auto a = named("A");
  Node& b = a->appendChild(named("B"));
  Node& d = b.appendChild(named("D"));
  a->appendChild(named("C"));

  EXPECT_EQ(titles(a->all()), (std::vector<std::string>{"A", "B", "D", "C"}));
  EXPECT_EQ(titles(d.lineage()), (std::vector<std::string>{"D", "B", "A"}));
  EXPECT_EQ(titles(a->lineage()), (std::vector<std::string>{"A"}));
  EXPECT_EQ(titles(d.all()), (std::vector<std::string>{"D"}));
}

TEST(NodeTest, DeepTreesDoNotExhaustTheStack) {
  auto root = named("0");
  Node* tip = root.get();
  for (int i = 0; i < 200000; ++i) tip = &tip->appendChild(std::make_unique<Node>());
  EXPECT_EQ(root->all().size(), 200001u);
  EXPECT_EQ(tip->lineage().size(), 200001u);
}

TEST(NodeTest, SettingChildrenReparentsThem) {
  Node parent;
  std::vector<std::unique_ptr<Node>> made;
  made.push_back(named("x"));
  made.push_back(named("y"));
  parent.setChildren(std::move(made));
  ASSERT_EQ(parent.children().size(), 2u);
  for (const auto& child : parent.children()) EXPECT_EQ(child->parent(), &parent);
}

TEST(NodeTest, TextIsTheFirstNonEmptyOfValueTitleDesc) {
  Node n;
  n.title = "Alice";
  n.desc = "Mic on";
  EXPECT_EQ(n.text(), "Alice");
  n.value = "5";
  EXPECT_EQ(n.text(), "5");
  Node empty;
  EXPECT_EQ(empty.text(), "");
  Node spaced;
  spaced.value = " ";
  spaced.title = "Alice";
  EXPECT_EQ(spaced.text(), " ");
}

TEST(NodeTest, LabelIsLowerCasedTitleBarDesc) {
  Node n;
  n.title = "Mute";
  n.desc = "Alice";
  EXPECT_EQ(n.label(), "mute | alice");
  EXPECT_EQ(Node().label(), " | ");
  Node u;
  u.title = "ÉMILE";
  u.desc = "ZOË";
  EXPECT_EQ(u.label(), "émile | zoë");
}

TEST(FrameTest, AcceptsOnlyFiniteValuesWithinAMillion) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(frame(1e6, -1e6, 1e6, -1e6).has_value());
  EXPECT_EQ(frame(1, 2, 3, 4), (Rect{1, 2, 3, 4}));
  for (double bad : {1e6 + 1, -1e6 - 0.5, inf, -inf, nan}) {
    EXPECT_FALSE(frame(bad, 0, 0, 0));
    EXPECT_FALSE(frame(0, bad, 0, 0));
    EXPECT_FALSE(frame(0, 0, bad, 0));
    EXPECT_FALSE(frame(0, 0, 0, bad));
  }
}

TEST(RectTest, EdgesAreThoseOfTheStandardisedRectangle) {
  Rect r{100, 50, -40, -20};
  EXPECT_EQ(r.minX(), 60);
  EXPECT_EQ(r.maxX(), 100);
  EXPECT_EQ(r.minY(), 30);
  EXPECT_EQ(r.midY(), 40);
  EXPECT_EQ(r.w(), 40);
  EXPECT_EQ(r.area(), 800);
}

}  // namespace
}  // namespace voxtrail
