#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "detection/detector.h"
#include "detection/signature_text.h"

namespace voxtrail {

namespace {

// Only elements up to this size in both directions count with their geometry: the
// movement of small things inside a tile shows who speaks, large layout does not.
constexpr double smallSide = 48;

void appendInteger(std::string& out, double value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(std::trunc(value))).ptr;
  out.append(digits, end);
}

void appendNode(std::string& out, const Node& node, const Point& origin, int depth) {
  out += node.role;
  out += '/';
  out += node.subrole;
  out += '[';
  if (depth > 0) {
    for (size_t i = 0; i < node.classes.size(); ++i) {
      if (i > 0) out += ' ';
      out += node.classes[i];
    }
  }
  out += ']';
  if (node.frame && node.frame->w() <= smallSide && node.frame->h() <= smallSide) {
    const Rect& f = *node.frame;
    out += '@';
    appendInteger(out, f.minX() - origin.x);
    out += ',';
    appendInteger(out, f.minY() - origin.y);
    out += ',';
    appendInteger(out, f.w());
    out += 'x';
    appendInteger(out, f.h());
  }
  const auto& children = node.children();
  if (depth < tileDepth && !children.empty()) {
    out += '(';
    for (size_t i = 0; i < children.size(); ++i) {
      if (i > 0) out += ',';
      appendNode(out, *children[i], origin, depth + 1);
    }
    out += ')';
  }
}

}  // namespace

void appendSignature(std::string& out, const Node& node, std::optional<Point> origin, int depth) {
  Point resolved;
  if (origin) {
    resolved = *origin;
  } else if (node.frame) {
    resolved = Point{node.frame->x, node.frame->y};
  }
  appendNode(out, node, resolved, depth);
}

std::string signature(const Node& node, std::optional<Point> origin, int depth) {
  std::string out;
  appendSignature(out, node, origin, depth);
  return out;
}

std::string probe(const std::vector<const Node*>& nodes, const std::string& probeClass) {
  if (nodes.empty()) return "not read";
  const Node* first = nodes.front();
  bool root = false;
  size_t inner = 0;
  const Node* firstInner = nullptr;
  for (const Node* given : nodes) {
    for (const Node* node : given->all()) {
      if (std::find(node->classes.begin(), node->classes.end(), probeClass) == node->classes.end()) continue;
      if (node == first) {
        root = true;
      } else {
        if (!firstInner) firstInner = node;
        ++inner;
      }
    }
  }
  if (!root && inner == 0) return "-";
  std::string out;
  if (root) out += "root";
  if (firstInner) {
    if (!out.empty()) out += " + ";
    out += "inner ";
    out += std::to_string(inner);
    out += " [";
    out += firstInner->role;
    out += ' ';
    int taken = 0;
    for (const std::string& name : firstInner->classes) {
      if (name == probeClass) continue;
      if (taken == 3) break;
      if (taken > 0) out += ' ';
      out += name;
      ++taken;
    }
    out += ']';
  }
  return out;
}

}  // namespace voxtrail
