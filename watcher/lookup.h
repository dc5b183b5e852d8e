#pragma once
// The lookup of a replayed poll that is not a discovery poll: answers a reference with
// its node as a full decode of the poll's trees would, while decoding only the subtrees
// that are asked for.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <simdjson.h>

#include "capture/node.h"

namespace voxtrail {

// One area of a parsed poll: its "app" and its "tree" object, not yet decoded.
struct RawArea {
  std::string app;
  simdjson::dom::element tree;  // an object
};

// Answers like the map of a full decode (every node under its ref, in all() order, the
// later one winning), and keeps node identity as that map does: a node reached through
// two looked-up references, one inside the other's subtree, is the same node. A subtree
// asked for after one inside it was decoded takes that decoded one in as it is.
class PollLookup {
 public:
  // Starts on the areas of a new poll, which must outlive the use; drops every node
  // handed out before.
  void reset(const std::vector<RawArea>* areas);

  // The node with this ref, or null; valid until the next reset.
  const Node* operator()(int64_t ref);

 private:
  void index();
  Node* decodeAt(uint32_t at);

  const std::vector<RawArea>* areas_ = nullptr;
  bool indexed_ = false;
  // Every node object of the poll in all() order; `end_` is the position just after the
  // subtree of each, so subtrees are position ranges.
  std::vector<simdjson::dom::element> objects_;
  std::vector<uint32_t> end_;
  std::unordered_map<int64_t, uint32_t> byRef_;  // the last position of every ref
  std::vector<Node*> nodes_;                     // the decoded node at each position, or null
  // The decoded subtrees that are not inside another decoded one, by their position.
  std::unordered_map<uint32_t, std::unique_ptr<Node>> roots_;
};

}  // namespace voxtrail
