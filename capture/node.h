#pragma once
// One captured accessibility element with its children: the only form in which pages
// reach the recognition code, whether read live or decoded from a recording.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxtrail {

// A screen rectangle in points, y growing downwards. Width and height may be negative
// as given; the derived edges are those of the standardised rectangle.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;

  double minX() const { return width < 0 ? x + width : x; }
  double minY() const { return height < 0 ? y + height : y; }
  double maxX() const { return width < 0 ? x : x + width; }
  double maxY() const { return height < 0 ? y : y + height; }
  double w() const { return width < 0 ? -width : width; }
  double h() const { return height < 0 ? -height : height; }
  double midX() const { return minX() + w() / 2; }
  double midY() const { return minY() + h() / 2; }
  double area() const { return w() * h(); }
  bool operator==(const Rect&) const = default;
};

// The one constructor of frames: absent when any number is not finite or lies beyond
// one million points, so no reader ever stores a clipped or partial rectangle.
std::optional<Rect> frame(double x, double y, double width, double height);

class Node {
 public:
  Node() = default;
  ~Node();  // iterative, so that deep trees do not exhaust the stack
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  int64_t ref = 0;
  std::string role;
  std::string subrole;
  std::vector<std::string> classes;
  std::string domId;
  std::string title;
  std::string value;
  std::string desc;
  std::string url;
  std::optional<Rect> frame;

  Node* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Node>>& children() const { return children_; }

  // Replaces the children; each new child points its parent at this node.
  void setChildren(std::vector<std::unique_ptr<Node>> children);
  // Appends one child and points its parent at this node; returns it.
  Node& appendChild(std::unique_ptr<Node> child);

  // Lower-cased "title | desc"; never empty.
  std::string label() const;
  // The first non-empty of value, title, desc.
  const std::string& text() const;

  // This node and its descendants in depth-first pre-order, without recursion.
  std::vector<const Node*> all() const;
  // This node, its parent, and so on up to the top.
  std::vector<const Node*> lineage() const;

 private:
  Node* parent_ = nullptr;
  std::vector<std::unique_ptr<Node>> children_;
};

// One captured web area: the browser's display name and the page's root node.
struct Area {
  std::string app;
  std::shared_ptr<Node> tree;
};

}  // namespace voxtrail
