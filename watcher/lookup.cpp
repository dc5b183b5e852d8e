#include "watcher/lookup.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "watcher/snapshot.h"

namespace voxtrail {
namespace {

using simdjson::SUCCESS;
using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// The ref and the decodable children of a node object, read by decode's own rules:
// the first "ref" and the first "children" count, and children only when that value is
// a non-empty array made only of objects.
bool refAndChildren(element node, int64_t& ref, array& children) {
  ref = 0;
  bool refSeen = false, childrenSeen = false, some = false;
  object fields;
  if (node.get(fields) != SUCCESS) return false;
  for (simdjson::dom::key_value_pair field : fields) {
    if (!refSeen && field.key == "ref") {
      refSeen = true;
      ref = integerOf(field.value).value_or(0);
    } else if (!childrenSeen && field.key == "children") {
      childrenSeen = true;
      array list;
      if (field.value.get_array().get(list) != SUCCESS || list.size() == 0) continue;
      bool objects = true;
      for (element entry : list) objects = objects && entry.is_object();
      if (objects) {
        children = list;
        some = true;
      }
    }
  }
  return some;
}

constexpr uint32_t visit = std::numeric_limits<uint32_t>::max();

}  // namespace

void PollLookup::reset(const std::vector<RawArea>* areas) {
  areas_ = areas;
  indexed_ = false;
  objects_.clear();
  end_.clear();
  byRef_.clear();
  nodes_.clear();
  roots_.clear();
}

const Node* PollLookup::operator()(int64_t ref) {
  if (!areas_) return nullptr;
  if (!indexed_) index();
  const auto found = byRef_.find(ref);
  if (found == byRef_.end()) return nullptr;
  const uint32_t at = found->second;
  return nodes_[at] ? nodes_[at] : decodeAt(at);
}

void PollLookup::index() {
  indexed_ = true;
  // Each entry is a node object to number, or, with `close` set, the end of the subtree
  // of the node numbered `close`.
  struct Work {
    element value;
    uint32_t close;
  };
  std::vector<Work> work;
  array children;
  int64_t ref = 0;
  for (const RawArea& area : *areas_) {
    work.push_back({area.tree, visit});
    while (!work.empty()) {
      const Work item = work.back();
      work.pop_back();
      if (item.close != visit) {
        end_[item.close] = static_cast<uint32_t>(objects_.size());
        continue;
      }
      const auto at = static_cast<uint32_t>(objects_.size());
      objects_.push_back(item.value);
      end_.push_back(at + 1);
      const bool some = refAndChildren(item.value, ref, children);
      byRef_[ref] = at;
      if (!some) continue;
      work.push_back({item.value, at});
      const size_t first = work.size();
      for (element child : children) work.push_back({child, visit});
      std::reverse(work.begin() + static_cast<std::ptrdiff_t>(first), work.end());
    }
  }
  nodes_.assign(objects_.size(), nullptr);
}

// Decodes the subtree at `at` as decode would, numbering its nodes as index() did; a
// subtree decoded earlier inside it is moved in instead of being decoded again.
Node* PollLookup::decodeAt(uint32_t at) {
  std::unique_ptr<Node> root(new Node);
  Node* const top = root.get();
  std::vector<std::pair<uint32_t, Node*>> pending{{at, top}};
  while (!pending.empty()) {
    const auto [position, node] = pending.back();
    pending.pop_back();
    nodes_[position] = node;
    const std::optional<array> list = decodeFields(objects_[position], *node);
    if (!list) continue;
    std::vector<std::unique_ptr<Node>> children;
    children.reserve(list->size());
    const size_t first = pending.size();
    uint32_t child = position + 1;
    for ([[maybe_unused]] element entry : *list) {
      const auto kept = nodes_[child] ? roots_.find(child) : roots_.end();
      if (kept != roots_.end()) {
        children.push_back(std::move(kept->second));
        roots_.erase(kept);
      } else {
        children.emplace_back(new Node);
        pending.emplace_back(child, children.back().get());
      }
      child = end_[child];
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    node->setChildren(std::move(children));
  }
  roots_.emplace(at, std::move(root));
  return top;
}

}  // namespace voxtrail
