// Live captions: the region a call page shows them in, its newest turn, and the lists of
// people beside the tiles, which tell whom the captions may name.

#include <algorithm>

#include "analysis/names.h"
#include "analysis/report.h"
#include "analysis/rules.h"
#include "capture/text.h"

namespace voxtrail {
namespace {

bool isCaptionsLabel(const std::string& text) {
  if (text.empty() || text.size() > 16) return false;
  const std::string lower = lowercased(text);
  return std::find(captionsLabels.begin(), captionsLabels.end(), lower) != captionsLabels.end();
}

// The texts below `node`, in document order, with the nodes that carry them.
std::vector<const Node*> textsBelow(const Node& node) {
  std::vector<const Node*> texts;
  for (const Node* n : node.all())
    if (n->role == "AXStaticText" && !n->text().empty()) texts.push_back(n);
  return texts;
}

CaptionTurn turnOf(const std::vector<const Node*>& texts, size_t begin, size_t end) {
  const ParsedName parsed = parseName(texts[begin]->text());
  CaptionTurn turn{parsed.name, "", parsed.isSelf};
  for (size_t i = begin + 1; i < end; ++i) {
    if (!turn.words.empty()) turn.words += ' ';
    turn.words += texts[i]->text();
  }
  return turn;
}

}  // namespace

const Node* captionsRegion(const std::vector<const Node*>& nodes) {
  for (const Node* n : nodes) {
    if (detail::isControl(n->role) || n->role == "AXStaticText") continue;
    if (isCaptionsLabel(n->title) || isCaptionsLabel(n->desc)) return n;
  }
  return nullptr;
}

std::optional<CaptionTurn> newestTurn(const Node& region) {
  // A block per turn: the last child that holds texts.
  std::vector<const Node*> last;
  bool blocks = true;
  for (const auto& child : region.children()) {
    std::vector<const Node*> held = textsBelow(*child);
    if (held.empty()) continue;
    if (held.size() < 2) blocks = false;
    last = std::move(held);
  }
  if (last.empty()) return std::nullopt;
  if (blocks) return turnOf(last, 0, last.size());
  // The texts side by side: each turn begins in the leftmost column, where the names stand
  // (a turn's words follow its name on the right, and wrap back to that place, not further).
  const std::vector<const Node*> texts = textsBelow(region);
  std::optional<double> column;
  for (const Node* t : texts)
    if (t->frame) column = std::min(column.value_or(t->frame->minX()), t->frame->minX());
  if (!column) return std::nullopt;
  size_t begin = texts.size();
  for (size_t i = texts.size(); i-- > 0;) {
    if (texts[i]->frame && texts[i]->frame->minX() <= *column + 4) {
      begin = i;
      break;
    }
  }
  if (begin == texts.size()) return std::nullopt;
  return turnOf(texts, begin, texts.size());
}

std::vector<std::string> peopleListed(const std::vector<const Node*>& nodes) {
  std::vector<std::string> names;
  for (const Node* list : nodes) {
    if (list->role != "AXList") continue;
    for (const auto& row : list->children()) {
      const std::string& label = !row->desc.empty() ? row->desc : row->title;
      if (label.empty()) continue;
      const ParsedName parsed = parseName(label);
      if (parsed.isSelf || detail::isSelfMarker(parsed.name) || !looksLikeName(parsed.name)) continue;
      names.push_back(parsed.name);
    }
  }
  return names;
}

}  // namespace voxtrail
