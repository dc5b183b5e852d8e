// Looks at a page with a long list beside the followed tiles: the list is read in part, and
// the page comes out as a whole capture gives it, changes to its tiles at once and changes in
// the list at the next look (new and gone items) or within its turns (an item changed).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "capture/reader.h"
#include "platform/memory/scripted_accessibility.h"
#include "shared/settings.h"

namespace voxtrail {
namespace {

using platform::memory::ScriptedAccessibility;

// Every field of every node, so that two captures compare field for field.
std::string dump(const Node& node) {
  std::string text = std::to_string(node.ref) + " " + node.role + " '" + node.title + "' '" + node.value +
                     "' '" + node.desc + "'";
  for (const std::string& name : node.classes) text += " ." + name;
  if (node.frame) text += " @" + std::to_string(node.frame->x) + "," + std::to_string(node.frame->y);
  text += node.url.empty() ? "" : " " + node.url;
  text += " {";
  for (const auto& child : node.children()) text += dump(*child) + ";";
  return text + "}";
}

// A call page: three tiles in a grid, a chat panel with a heading and a list of messages, each
// a group with the sender and the text, and a toolbar.
class PageReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    for (int t = 0; t < 3; ++t) {
      const int name = service.element("AXStaticText");
      service.set(name, "AXValue", std::string("Person ") + std::to_string(t));
      tiles.push_back(service.element("AXGroup", {name}));
    }
    grid = service.element("AXGroup", tiles);
    heading = service.element("AXHeading");
    service.set(heading, "AXTitle", std::string("In-call messages"));
    for (int m = 0; m < 300; ++m) messages.push_back(message(m));
    list = service.element("AXList", messages);
    panel = service.element("AXGroup", {heading, list});
    toolbar = service.element("AXToolbar", {service.element("AXButton")});
    page = service.element("AXWebArea", {grid, panel, toolbar});
    service.set(page, "AXURL", platform::Url{"https://meet.google.com/abc-defg-hij", "meet.google.com"});
  }

  int message(int m) {
    const int sender = service.element("AXStaticText");
    service.set(sender, "AXValue", std::string("Sender ") + std::to_string(m % 7));
    const int text = service.element("AXStaticText");
    service.set(text, "AXValue", std::string("Message ") + std::to_string(m));
    const int group = service.element("AXGroup", {sender, text});
    service.set(group, "AXDOMClassList", platform::Texts{m % 2 ? "Ss4fHf" : "oIy2qc"});
    return group;
  }

  // The refs of the tiles' nodes, as the watch follows them.
  std::unordered_set<int64_t> followed(const Node& tree) {
    std::unordered_set<int64_t> refs;
    for (const Node* node : tree.all())
      for (int tile : tiles)
        if (elements.element(node->ref) == service.handle(tile)) refs.insert(node->ref);
    return refs;
  }

  // A look that reads the page in part, after `last`; the reads it took in `reads`.
  std::unique_ptr<Node> look(const Node& last, const std::unordered_set<int64_t>& follow, int& reads) {
    const int before = service.batchReads;
    std::unique_ptr<Node> tree = reader.capturePage(service.handle(page), maxDepth, &last, follow, turns);
    reads = service.batchReads - before;
    return tree;
  }

  // The page read whole, as a first look reads it.
  std::string whole() {
    std::unique_ptr<Node> tree = reader.capture(service.handle(page), maxDepth);
    return tree ? dump(*tree) : "";
  }

  ScriptedAccessibility service;
  Elements elements;
  Reader reader{service, elements};
  std::unordered_map<int64_t, size_t> turns;
  std::vector<int> tiles, messages;
  int grid = 0, heading = 0, list = 0, panel = 0, toolbar = 0, page = 0;
};

TEST_F(PageReaderTest, ReadsTheListInPartAndGivesThePageAsAWholeCaptureDoes) {
  const int before = service.batchReads;
  std::unique_ptr<Node> first = reader.capture(service.handle(page), maxDepth);
  const int wholeReads = service.batchReads - before;
  ASSERT_TRUE(first);
  ASSERT_EQ(first->all().size(), 913u);
  int reads = 0;
  std::unique_ptr<Node> next = look(*first, followed(*first), reads);
  ASSERT_TRUE(next);
  EXPECT_EQ(dump(*next), dump(*first));
  // The page but the list, the list itself and a tenth of its items.
  EXPECT_EQ(reads, 13 + static_cast<int>(std::min(reader.quiet().turnItems, 300 / reader.quiet().turns)) * 3);
  EXPECT_LT(reads * 8, wholeReads);
  // Every element in the tree counts as seen, those copied too: none is forgotten.
  elements.forgetUnseen();
  for (const Node* node : next->all()) EXPECT_TRUE(elements.element(node->ref)) << node->ref;
  // The nodes above the list and the list itself were announced on their own, then the rest.
  ASSERT_EQ(service.prefetchesEach.size(), 2u);
  EXPECT_EQ(service.prefetchesEach[0].second, 0);
  EXPECT_EQ(service.prefetchesEach[1].second, maxDepth);
}

TEST_F(PageReaderTest, NewAndGoneItemsAndTilesShowAtTheNextLook) {
  std::unique_ptr<Node> last = reader.capture(service.handle(page), maxDepth);
  int reads = 0;
  std::vector<int> now(messages.begin() + 5, messages.end());  // the five oldest scrolled out
  now.push_back(message(300));
  now.push_back(message(301));
  service.setChildren(list, now);
  const int name = service.element("AXStaticText");
  service.set(name, "AXValue", std::string("Someone New"));
  tiles.push_back(service.element("AXGroup", {name}));
  service.setChildren(grid, tiles);
  std::unique_ptr<Node> next = look(*last, followed(*last), reads);
  ASSERT_TRUE(next);
  EXPECT_EQ(dump(*next), whole());
  EXPECT_NE(dump(*next).find("Someone New"), std::string::npos);
  EXPECT_NE(dump(*next).find("Message 301"), std::string::npos);
  EXPECT_EQ(dump(*next).find("'Message 0'"), std::string::npos);
}

TEST_F(PageReaderTest, AnItemChangedInPlaceShowsWithinTheListsTurns) {
  std::unique_ptr<Node> last = reader.capture(service.handle(page), maxDepth);
  const std::unordered_set<int64_t> follow = followed(*last);
  int reads = 0;
  std::vector<int> kids = {service.element("AXStaticText")};
  service.set(kids[0], "AXValue", std::string("Edited"));
  service.setChildren(messages[123], kids);
  bool shown = false;
  for (size_t turn = 0; turn < reader.quiet().turns && !shown; ++turn) {
    std::unique_ptr<Node> next = look(*last, follow, reads);
    ASSERT_TRUE(next);
    shown = dump(*next) == whole();
    last = std::move(next);
  }
  EXPECT_TRUE(shown);
}

TEST_F(PageReaderTest, AListThatHoldsAFollowedElementOrIsShortIsReadWhole) {
  std::unique_ptr<Node> first = reader.capture(service.handle(page), maxDepth);
  std::unordered_set<int64_t> follow = followed(*first);
  follow.insert(first->children()[1]->children()[1]->children()[40]->ref);  // a message followed
  int reads = 0;
  std::unique_ptr<Node> next = look(*first, follow, reads);
  ASSERT_TRUE(next);
  EXPECT_EQ(dump(*next), dump(*first));
  EXPECT_EQ(reads, 913);
  // Nothing followed: every page is read whole.
  next = look(*first, {}, reads);
  EXPECT_EQ(reads, 913);
  // A list shorter than a long one.
  service.setChildren(list, std::vector<int>(messages.begin(), messages.begin() + 20));
  std::unique_ptr<Node> shorter = reader.capture(service.handle(page), maxDepth);
  next = look(*shorter, followed(*shorter), reads);
  EXPECT_EQ(reads, static_cast<int>(shorter->all().size()));
}

TEST_F(PageReaderTest, APageNotAsItWasIsReadWhole) {
  std::unique_ptr<Node> last = reader.capture(service.handle(page), maxDepth);
  int reads = 0;
  // The chat closed: the panel is gone, the list with it.
  service.setChildren(page, {grid, toolbar});
  std::unique_ptr<Node> next = look(*last, followed(*last), reads);
  ASSERT_TRUE(next);
  EXPECT_EQ(dump(*next), whole());
  // The list whose own read fails.
  service.setChildren(page, {grid, panel, toolbar});
  last = reader.capture(service.handle(page), maxDepth);
  service.shortBatches.insert(list);
  next = look(*last, followed(*last), reads);
  ASSERT_TRUE(next);
  EXPECT_EQ(dump(*next), whole());
}

// However long the list and however much of it is new, a look reads at most what its bounds
// allow there: the new items of one look and one turn.
TEST_F(PageReaderTest, ALookReadsNoMoreOfAListThanItsBoundsHoweverLongItIs) {
  std::vector<int> chat;
  for (int m = 0; m < 10000; ++m) chat.push_back(message(m));
  service.setChildren(list, chat);
  std::unique_ptr<Node> last = reader.capture(service.handle(page), maxDepth);
  ASSERT_EQ(last->all().size(), 13u + 30000u);
  const std::unordered_set<int64_t> follow = followed(*last);
  const int bound = 13 + static_cast<int>(reader.quiet().newItems + reader.quiet().turnItems) * 3;
  int reads = 0;
  std::unique_ptr<Node> next = look(*last, follow, reads);
  EXPECT_LE(reads, bound);
  EXPECT_EQ(next->all().size(), last->all().size());
  // Every item replaced at once (the list drawn anew): still within the bounds, and the new
  // items come over the next looks, the old ones gone at once.
  std::vector<int> redrawn;
  for (int m = 0; m < 10000; ++m) redrawn.push_back(message(m));
  service.setChildren(list, redrawn);
  last = std::move(next);
  for (int k = 0; k < 3; ++k) {
    next = look(*last, follow, reads);
    ASSERT_TRUE(next);
    EXPECT_LE(reads, bound);
    EXPECT_EQ(next->all().size(), 13u + 3 * reader.quiet().newItems * (k + 1));
    last = std::move(next);
  }
}

}  // namespace
}  // namespace voxtrail
