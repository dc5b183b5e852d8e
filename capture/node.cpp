#include "capture/node.h"

#include <cmath>

#include "capture/text.h"

namespace voxtrail {

std::optional<Rect> frame(double x, double y, double width, double height) {
  constexpr double limit = 1'000'000;
  for (double v : {x, y, width, height}) {
    if (!std::isfinite(v) || v > limit || v < -limit) return std::nullopt;
  }
  return Rect{x, y, width, height};
}

Node::~Node() {
  std::vector<std::unique_ptr<Node>> pending = std::move(children_);
  while (!pending.empty()) {
    std::unique_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node->children_) pending.push_back(std::move(child));
    node->children_.clear();
  }
}

void Node::setChildren(std::vector<std::unique_ptr<Node>> children) {
  children_ = std::move(children);
  for (auto& child : children_) child->parent_ = this;
}

Node& Node::appendChild(std::unique_ptr<Node> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

std::string Node::label() const {
  std::string joined;
  joined.reserve(title.size() + desc.size() + 3);
  joined.append(title).append(" | ").append(desc);
  return lowercased(joined);
}

const std::string& Node::text() const {
  if (!value.empty()) return value;
  if (!title.empty()) return title;
  return desc;
}

std::vector<const Node*> Node::all() const {
  std::vector<const Node*> result;
  std::vector<const Node*> stack{this};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    result.push_back(node);
    for (auto it = node->children_.rbegin(); it != node->children_.rend(); ++it) stack.push_back(it->get());
  }
  return result;
}

std::vector<const Node*> Node::lineage() const {
  std::vector<const Node*> result;
  for (const Node* node = this; node; node = node->parent_) result.push_back(node);
  return result;
}

}  // namespace voxtrail
