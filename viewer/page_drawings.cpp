#include "viewer/page_drawings.h"

#include "analysis/report.h"

namespace voxtrail::viewer {
namespace {

using nlohmann::json;

bool labelled(const Node& node) {
  return node.role == "AXStaticText" || node.role == "AXHeading" || node.role == "AXLink" ||
         node.role == "AXTextField" || isControlRole(node.role);
}

}  // namespace

std::string shortText(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\u2026";
}

json Drawings::page(const Node& root, const std::vector<const Node*>& nodes, double x0, double y0,
                    size_t& left) {
  json runs = json::array();
  int start = -1, count = 0;
  size_t drawn = 0;
  left = 0;
  for (const Node* node : nodes) {
    if (node == &root || !node->frame || node->frame->w() < 1 || node->frame->h() < 1) continue;
    if (drawn == maxDrawn) {
      ++left;
      continue;
    }
    ++drawn;
    const Rect& f = *node->frame;
    const int role = roles.id(node->role);
    const int label = labelled(*node) ? labels.id(shortText(node->text(), 40)) : -1;
    const std::array<int, 6> key{
        rounded(f.minX() - x0), rounded(f.minY() - y0), rounded(f.w()), rounded(f.h()), role, label};
    const auto [entry, added] = ids_.emplace(key, static_cast<int>(ids_.size()));
    if (added) {
      for (int v : key) table_.push_back(v);
    }
    const int id = entry->second;
    if (start >= 0 && id == start + count) {
      ++count;
      continue;
    }
    if (start >= 0) runs.insert(runs.end(), {start, count});
    start = id;
    count = 1;
  }
  if (start >= 0) runs.insert(runs.end(), {start, count});
  return runs;
}

}  // namespace voxtrail::viewer
