#pragma once
// Internal to the analysis library: what one pass over a page learns about each node, kept
// in vectors indexed by document position. Every part of an analysis reads it instead of
// walking the nodes again, since on large pages each walk costs about as much as the page's
// own traversal.

#include <cstdint>
#include <string_view>
#include <vector>

#include "analysis/names.h"
#include "analysis/report.h"
#include "capture/node.h"

namespace voxtrail::detail {

struct Survey {
  const std::vector<const Node*>& nodes;
  // The descendants of nodes[i] are nodes[i + 1] up to nodes[end[i] - 1]; its children start
  // at i + 1, each next child at the end of the one before. parent[i] is -1 for a node whose
  // parent is not listed.
  std::vector<int32_t> parent, end;
  std::vector<int32_t> role;      // a small number per distinct role
  std::vector<char> notNameRole;  // the node or an ancestor is in a not-name role or a tooltip
  std::vector<char> iconFont;     // the node or an ancestor is an icon-font glyph (isIconFont)
  std::vector<int32_t> controls, staticTexts, marked, groups;  // positions, in document order

  // `nodes` must be a whole page in document order (root.all()) and outlive the survey.
  explicit Survey(const std::vector<const Node*>& nodes);

  int32_t size() const { return static_cast<int32_t>(nodes.size()); }
  int32_t find(const Node* node) const;

  template <class Visit>
  void eachChild(int32_t i, Visit visit) const {
    for (int32_t c = i + 1; c < end[i]; c = end[c]) visit(c);
  }
};

// The public operations of the same names, over a survey of the page.
const Node* controlsBar(const Survey& page, const std::optional<Rect>& frame);
TileFinding findTiles(const Node& root, const Survey& page, const Node* bar, const Settings& settings);
std::set<std::string, std::less<>> namesInLabels(const Survey& page);

}  // namespace voxtrail::detail
