#include "capture/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/text.h"
#include "platform/memory/scripted_accessibility.h"
#include "shared/settings.h"

namespace voxtrail {
namespace {

using platform::Value;
using platform::memory::ScriptedAccessibility;

struct ClipCase {
  std::optional<Value> value;
  std::string text;
};

class ClippedTest : public testing::TestWithParam<ClipCase> {};

TEST_P(ClippedTest, GivesTheTrimmedShortText) {
  EXPECT_EQ(clipped(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ClippedTest,
    testing::Values(ClipCase{Value(std::string("  Alice Example \n")), "Alice Example"},
                    ClipCase{Value(std::string("\t\r\n")), ""},
                    // No-break space, ideographic space, line separator: all White_Space.
                    ClipCase{Value(std::string("\u00a0\u3000Bob\u2028")), "Bob"},
                    // A zero-width space is not white space and stays.
                    ClipCase{Value(std::string("\u200bBob")), "\u200bBob"}, ClipCase{Value(1.0), "1"},
                    ClipCase{Value(0.2), "0.2"}, ClipCase{Value(-2.5), "-2.5"},
                    ClipCase{Value(1e22), "1e+22"}, ClipCase{Value(platform::Texts{"a"}), ""},
                    ClipCase{Value(platform::Url{"https://x/", "x"}), ""}, ClipCase{std::nullopt, ""},
                    // Ill-formed bytes become U+FFFD, so the text can be written as JSON.
                    ClipCase{Value(std::string("A\xff"
                                               "B")),
                             "A\uFFFDB"}));

TEST(ClippedTest, KeepsTheFirstEightyUserPerceivedCharacters) {
  EXPECT_EQ(clipped(Value(std::string(100, 'x'))), std::string(80, 'x'));
  // "e" with a combining acute accent is one character of three bytes: never split.
  std::string accented;
  for (int i = 0; i < 90; ++i) accented += "e\u0301";
  const std::string cut = clipped(Value(accented));
  EXPECT_EQ(graphemeCount(cut), 80u);
  EXPECT_EQ(cut, accented.substr(0, 80 * 3));
  // Trimmed before cutting: leading spaces do not count.
  EXPECT_EQ(clipped(Value(std::string(5, ' ') + std::string(80, 'y'))), std::string(80, 'y'));
}

TEST(UsableTest, DropsErrorPlaceholdersOnly) {
  EXPECT_FALSE(usable(Value(platform::ErrorPlaceholder{-25212})));
  EXPECT_FALSE(usable(std::nullopt));
  EXPECT_EQ(usable(Value(std::string("x"))), Value(std::string("x")));
}

class ReaderTest : public testing::Test {
 protected:
  ScriptedAccessibility service;
  Elements elements;
  Reader reader{service, elements};
};

TEST_F(ReaderTest, CapturesEveryAttributeOfAnElement) {
  const int button = service.element("AXButton");
  service.set(button, "AXSubrole", std::string(" AXToggle "));
  service.set(button, "AXDOMClassList", platform::Texts{"a", "b c"});
  service.set(button, "AXDOMIdentifier", std::string(" id7 "));
  service.set(button, "AXTitle", std::string("  Alice Example \n"));
  service.set(button, "AXValue", 1.0);
  service.set(button, "AXDescription", std::string("Mic on"));
  service.set(button, "AXPosition", platform::Point{10, 20});
  service.set(button, "AXSize", platform::Size{30, 40});
  service.set(button, "AXURL", platform::Url{"https://meet.google.com/abc", "meet.google.com"});

  std::unique_ptr<Node> node = reader.capture(service.handle(button), 60);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->ref, 1);
  EXPECT_EQ(node->role, "AXButton");
  EXPECT_EQ(node->subrole, " AXToggle ");  // taken unchanged
  EXPECT_EQ(node->classes, (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(node->domId, "id7");
  EXPECT_EQ(node->title, "Alice Example");
  EXPECT_EQ(node->value, "1");
  EXPECT_EQ(node->desc, "Mic on");
  EXPECT_EQ(node->frame, (Rect{10, 20, 30, 40}));
  EXPECT_EQ(node->url, "");  // only a web area gets an address
  EXPECT_TRUE(node->children().empty());
}

TEST_F(ReaderTest, ACaptureAnnouncesItsSubtreeOnceBeforeReadingIt) {
  const int text = service.element("AXStaticText");
  const int tile = service.element("AXGroup", {text});
  ASSERT_TRUE(reader.capture(service.handle(tile), 14, 4));
  ASSERT_EQ(service.prefetches.size(), 1u) << "the recursion below announces nothing more";
  const auto& [root, levels, names] = service.prefetches[0];
  EXPECT_EQ(root, tile);
  EXPECT_EQ(levels, 10);  // the levels the limit leaves below the starting depth
  EXPECT_EQ(names, std::vector<std::string>(captured.begin(), captured.end()));
}

TEST_F(ReaderTest, WrongKindsAndFailedReadsGiveDefaults) {
  const int group = service.element("AXGroup");
  service.set(group, "AXSubrole", 3.0);
  service.set(group, "AXDOMClassList", platform::Texts{});
  service.set(group, "AXTitle", platform::Texts{"x"});
  service.set(group, "AXPosition", platform::Point{1, 2});  // no size: no frame
  service.set(group, "AXChildren", platform::Texts{"not elements"});
  std::unique_ptr<Node> node = reader.capture(service.handle(group), 60);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->subrole, "");
  EXPECT_TRUE(node->classes.empty());
  EXPECT_EQ(node->title, "");
  EXPECT_FALSE(node->frame);
  EXPECT_TRUE(node->children().empty());

  const int far = service.element("AXGroup");
  service.set(far, "AXPosition", platform::Point{2'000'000, 0});
  service.set(far, "AXSize", platform::Size{1, 1});
  EXPECT_FALSE(reader.capture(service.handle(far), 60)->frame);
}

TEST_F(ReaderTest, AWebAreaReadsItsAddress) {
  const int page = service.element("AXWebArea");
  service.set(page, "AXURL", platform::Url{"https://meet.google.com/abc-defg-hij", "meet.google.com"});
  EXPECT_EQ(reader.capture(service.handle(page), 60)->url, "https://meet.google.com/abc-defg-hij");
  const int bare = service.element("AXWebArea");
  EXPECT_EQ(reader.capture(service.handle(bare), 60)->url, "");
  const int text = service.element("AXWebArea");
  service.set(text, "AXURL", std::string("https://meet.google.com/x"));  // not a URL value
  EXPECT_EQ(reader.capture(service.handle(text), 60)->url, "");
}

TEST_F(ReaderTest, ElementsWithoutARoleOrAFullBatchAreLeftOutWithTheirSubtrees) {
  const int deep = service.element("AXStaticText");
  const int noRole = service.element("", {deep});
  const int placeholderRole = service.element("", {deep});
  service.set(placeholderRole, "AXRole", platform::ErrorPlaceholder{-25205});
  const int emptyRole = service.element("", {deep});
  service.set(emptyRole, "AXRole", std::string());
  const int shortBatch = service.element("AXGroup", {deep});
  service.shortBatches.insert(shortBatch);
  const int kept = service.element("AXButton");
  const int root = service.element("AXGroup", {noRole, placeholderRole, emptyRole, shortBatch, kept});

  std::unique_ptr<Node> node = reader.capture(service.handle(root), 60);
  ASSERT_TRUE(node);
  ASSERT_EQ(node->children().size(), 1u);
  EXPECT_EQ(node->children()[0]->role, "AXButton");
  EXPECT_EQ(node->children()[0]->parent(), node.get());
  EXPECT_FALSE(reader.capture(service.handle(shortBatch), 60));
  EXPECT_FALSE(elements.element(3)) << "only captured elements are numbered";
}

TEST_F(ReaderTest, TheLimitBoundsTheLevels) {
  // A chain 100 levels deep.
  int below = service.element("AXGroup");
  for (int i = 0; i < 99; ++i) below = service.element("AXGroup", {below});
  const auto levels = [](const Node* node) {
    int count = 0;
    for (; node; node = node->children().empty() ? nullptr : node->children()[0].get()) ++count;
    return count;
  };
  EXPECT_EQ(levels(reader.capture(service.handle(below), 60).get()), 61);
  EXPECT_EQ(levels(reader.capture(service.handle(below), 14).get()), 15);
  EXPECT_EQ(levels(reader.capture(service.handle(below), 0).get()), 1);
  EXPECT_EQ(levels(reader.capture(service.handle(below), 60, 58).get()), 3);
}

TEST_F(ReaderTest, CapturingNumbersEveryElementAndMarksItSeen) {
  const int a = service.element("AXStaticText"), b = service.element("AXStaticText");
  const int root = service.element("AXGroup", {a, b});
  std::unique_ptr<Node> first = reader.capture(service.handle(root), 60);
  EXPECT_EQ(first->ref, 1);
  EXPECT_EQ(first->children()[0]->ref, 2);
  EXPECT_EQ(first->children()[1]->ref, 3);
  elements.forgetUnseen();
  reader.capture(service.handle(a), 60);
  elements.forgetUnseen();
  EXPECT_TRUE(elements.element(2));
  EXPECT_FALSE(elements.element(1));
  EXPECT_EQ(reader.capture(service.handle(root), 60)->ref, 4);
}

TEST_F(ReaderTest, ChildrenAreTheElementListOrNothing) {
  const int child = service.element("AXButton");
  const int parent = service.element("AXGroup", {child, child});
  EXPECT_EQ(reader.children(service.handle(parent)).size(), 2u);
  EXPECT_TRUE(reader.children(service.handle(child)).empty());
  service.set(child, "AXChildren", std::string("x"));
  EXPECT_TRUE(reader.children(service.handle(child)).empty());
}

TEST_F(ReaderTest, WebAccessibilityFallsBackToTheEnhancedInterface) {
  const int app = service.element("AXApplication");
  reader.enableWebAccessibility(service.handle(app));
  EXPECT_EQ(service.memory.flags(), (std::set<std::pair<int, std::string>>{{app, "AXManualAccessibility"}}));

  const int other = service.element("AXApplication");
  service.refusedFlags.insert("AXManualAccessibility");
  reader.enableWebAccessibility(service.handle(other));
  EXPECT_TRUE(service.memory.flags().count({other, "AXEnhancedUserInterface"}));
  EXPECT_FALSE(service.memory.flags().count({other, "AXManualAccessibility"}));
}

}  // namespace
}  // namespace voxtrail
