// The lazy lookup of sampling polls against the map of a full decode: the same answers,
// and the same node whenever the full decode has one node, whatever the order of the
// references asked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "watcher/lookup.h"
#include "watcher/snapshot.h"

namespace voxtrail {
namespace {

// One poll's areas, parsed, with the full decode and its map beside them.
class Poll {
 public:
  explicit Poll(const std::string& areasJson) : text_(areasJson) {
    simdjson::dom::element list;
    EXPECT_EQ(parser_.parse(text_).get(list), simdjson::SUCCESS);
    for (simdjson::dom::element tree : list.get_array()) {
      raw_.push_back({"A", tree});
      decoded_.push_back(decode(tree));
      for (const Node* node : decoded_.back()->all()) map_[node->ref] = node;
    }
    lookup_.reset(&raw_);
  }

  // Asks for the refs in this order and checks every answer against the full decode:
  // equal content, and a one-to-one match between the nodes reached from the answers and
  // those of the full decode (so one full-decode node is one looked-up node).
  void check(const std::vector<int64_t>& refs) {
    std::unordered_map<const Node*, const Node*> toFull, fromFull;
    for (int64_t ref : refs) {
      const Node* got = lookup_(ref);
      const auto want = map_.find(ref);
      if (want == map_.end()) {
        EXPECT_EQ(got, nullptr) << ref;
        continue;
      }
      ASSERT_NE(got, nullptr) << ref;
      EXPECT_EQ(encode(*got), encode(*want->second)) << ref;
      const std::vector<const Node*> mine = got->all(), theirs = want->second->all();
      ASSERT_EQ(mine.size(), theirs.size());
      for (size_t k = 0; k < mine.size(); ++k) {
        const auto [a, newA] = toFull.emplace(mine[k], theirs[k]);
        const auto [b, newB] = fromFull.emplace(theirs[k], mine[k]);
        EXPECT_EQ(a->second, theirs[k]) << "ref " << ref << " node " << mine[k]->ref;
        EXPECT_EQ(b->second, mine[k]) << "ref " << ref << " node " << mine[k]->ref;
      }
      // Asked again, the same node.
      EXPECT_EQ(lookup_(ref), got);
    }
  }

  PollLookup& lookup() { return lookup_; }

 private:
  simdjson::padded_string text_;
  simdjson::dom::parser parser_;
  std::vector<RawArea> raw_;
  std::vector<std::unique_ptr<Node>> decoded_;
  std::map<int64_t, const Node*> map_;
  PollLookup lookup_;
};

// Two areas: 1 > (2 > (3 > 4, 5), 6 > 7), and 10 > (11, 3 > 12) where 3 is repeated.
const std::string twoAreas = R"([
  {"ref":1,"role":"R","children":[
    {"ref":2,"role":"G","children":[{"ref":3,"role":"G","children":[{"ref":4,"role":"T"}]},{"ref":5,"role":"T"}]},
    {"ref":6,"role":"G","children":[{"ref":7,"role":"T"}]}]},
  {"ref":10,"role":"R","children":[{"ref":11,"role":"T"},{"ref":3,"role":"X","children":[{"ref":12,"role":"T"}]}]}
])";

TEST(PollLookup, AnElementAskedBeforeItsAncestorIsTheNodeInsideIt) {
  Poll poll(twoAreas);
  const Node* inner = poll.lookup()(4);
  const Node* outer = poll.lookup()(2);
  ASSERT_NE(inner, nullptr);
  ASSERT_NE(outer, nullptr);
  ASSERT_EQ(outer->children().size(), 2u);
  EXPECT_EQ(outer->children()[0]->children()[0].get(), inner);
  EXPECT_EQ(inner->parent()->parent(), outer);
}

TEST(PollLookup, AnElementAskedAfterItsAncestorIsTheNodeInsideIt) {
  Poll poll(twoAreas);
  const Node* outer = poll.lookup()(1);
  const Node* inner = poll.lookup()(7);
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->children()[1]->children()[0].get(), inner);
}

TEST(PollLookup, AnswersAsTheFullDecodeInAnyOrder) {
  std::vector<int64_t> refs = {1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 99, 0};
  std::mt19937 random(3);
  for (int round = 0; round < 300; ++round) {
    std::shuffle(refs.begin(), refs.end(), random);
    Poll poll(twoAreas);
    poll.check(refs);
  }
}

TEST(PollLookup, ARepeatedRefIsItsLaterNodeAndTheEarlierOneStaysApart) {
  Poll poll(twoAreas);
  const Node* repeated = poll.lookup()(3);
  ASSERT_NE(repeated, nullptr);
  EXPECT_EQ(repeated->role, "X");
  const Node* first = poll.lookup()(2);
  EXPECT_NE(first->children()[0].get(), repeated);
  EXPECT_EQ(first->children()[0]->role, "G");
  poll.check({4, 2, 3, 10, 1});
}

// Larger trees of random shape, with repeated refs, asked for in random orders.
TEST(PollLookup, AnswersAsTheFullDecodeOnRandomTrees) {
  std::mt19937 random(7);
  const auto tree = [&random] {
    const int count = 1 + static_cast<int>(random() % 40);
    std::vector<nlohmann::json> nodes(static_cast<size_t>(count));
    std::vector<int> parents(static_cast<size_t>(count), -1);
    for (int i = 0; i < count; ++i) {
      nodes[i] = {{"ref", random() % 40}, {"role", "G"}};
      if (i > 0) parents[i] = static_cast<int>(random() % static_cast<unsigned>(i));
    }
    // From the last node up, so each child is complete when it is attached.
    for (int i = count - 1; i > 0; --i) {
      nlohmann::json& children = nodes[parents[i]]["children"];
      if (children.is_null()) children = nlohmann::json::array();
      children.insert(children.begin(), nodes[i]);
    }
    return nodes[0].dump();
  };
  for (int round = 0; round < 200; ++round) {
    const std::string text = "[" + tree() + "," + tree() + "]";
    Poll poll(text);
    std::vector<int64_t> refs;
    for (int k = 0; k < 12; ++k) refs.push_back(random() % 42);
    poll.check(refs);
  }
}

}  // namespace
}  // namespace voxtrail
