// Tile finding: the name candidates of a page, the climb from each name to its tile, the
// repeated-siblings strategy, and the choice among the four strategies.
//
// Every per-node fact (names below a node, bar membership, not-name roles) lives in a vector
// indexed by the node's document position, so each lookup costs one array access.

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "analysis/names.h"
#include "analysis/report.h"
#include "analysis/rules.h"
#include "analysis/survey.h"
#include "capture/text.h"

namespace voxtrail {
namespace {

using detail::Survey;

// Candidates with their document positions.
struct Found {
  std::vector<Candidate> list;
  std::vector<int32_t> at;

  void push(Candidate c, int32_t position) {
    list.push_back(std::move(c));
    at.push_back(position);
  }
};

Found locate(const Survey& page, const std::vector<Candidate>& candidates) {
  std::unordered_map<const Node*, int32_t> positions;
  positions.reserve(page.nodes.size());
  for (int32_t i = 0; i < page.size(); ++i) positions.emplace(page.nodes[i], i);
  Found found;
  for (const Candidate& c : candidates) {
    const auto it = positions.find(c.node);
    if (it != positions.end()) found.push(c, it->second);
  }
  return found;
}

// The names (candidate keys) found at or below one node: none, exactly one, or more. That is
// all the climb and the repeated strategy ask of the set.
struct Names {
  const std::string* key = nullptr;  // the first name met
  int32_t first = -1;                // the first candidate at or below the node
  bool many = false;                 // a second, different name as well

  bool only(const std::string& k) const { return key && !many && *key == k; }
};

std::vector<Names> namesUnder(const Survey& page, const Found& found) {
  std::vector<Names> names(page.nodes.size());
  for (size_t k = 0; k < found.list.size(); ++k) {
    const std::string& key = found.list[k].key;
    for (int32_t i = found.at[k]; i >= 0; i = page.parent[i]) {
      Names& n = names[i];
      // What a node holds, every ancestor holds too, so the walk ends where nothing changes.
      if (n.many) break;
      if (!n.key) {
        n.key = &key;
        n.first = static_cast<int32_t>(k);
        continue;
      }
      if (*n.key == key) break;
      n.many = true;
    }
  }
  return names;
}

// The bar and its ancestors, marked by position.
std::vector<char> barLine(const Survey& page, const Node* bar) {
  std::vector<char> line(page.nodes.size(), 0);
  if (!bar) return line;
  const int32_t at = page.find(bar);
  if (at >= 0) {
    for (int32_t i = at; i >= 0; i = page.parent[i]) line[i] = 1;
    return line;
  }
  const std::vector<const Node*> chain = bar->lineage();
  for (int32_t i = 0; i < page.size(); ++i)
    if (std::find(chain.begin(), chain.end(), page.nodes[i]) != chain.end()) line[i] = 1;
  return line;
}

void merge(const Tile& tile, Tile& into) {
  for (int64_t ref : tile.refs)
    if (std::find(into.refs.begin(), into.refs.end(), ref) == into.refs.end()) into.refs.push_back(ref);
  into.isSelf = into.isSelf || tile.isSelf;
}

// add() with the lower-cased names kept alongside, so that no name is lower-cased twice. A page
// may hold any number of names, each any number of times, so a name and a tile's container are
// found by hash, not by a search of all before them.
class TileList {
 public:
  // `key` outlives the list: it is a candidate's, and candidates live through the strategy.
  void add(Tile tile, std::string_view key) {
    const size_t at = find(key);
    if (at == tiles_.size()) {
      tiles_.push_back(std::move(tile));
      keys_.push_back(key);
      if (!index_.empty()) {
        index_.emplace(key, at);
      } else if (tiles_.size() > fewTiles) {  // from now on, by hash
        for (size_t i = 0; i < keys_.size(); ++i) index_.emplace(keys_[i], i);
      }
      return;
    }
    Tile& into = tiles_[at];
    if (into.refs.size() + tile.refs.size() <= fewRefs) {
      merge(tile, into);
      return;
    }
    into.isSelf = into.isSelf || tile.isSelf;
    std::unordered_set<int64_t>& held = refs_[at];
    if (held.empty()) held.insert(into.refs.begin(), into.refs.end());
    for (int64_t ref : tile.refs)
      if (held.insert(ref).second) into.refs.push_back(ref);
  }

  std::vector<Tile> take() { return std::move(tiles_); }

 private:
  // Up to these sizes a search from the front is the cheaper way; beyond them it would cost
  // the square of the size.
  static constexpr size_t fewTiles = 32, fewRefs = 64;

  // The tile of `key`, or the number of tiles when there is none.
  size_t find(std::string_view key) const {
    if (index_.empty())
      return static_cast<size_t>(std::find(keys_.begin(), keys_.end(), key) - keys_.begin());
    const auto found = index_.find(key);
    return found == index_.end() ? tiles_.size() : found->second;
  }

  std::vector<Tile> tiles_;
  std::vector<std::string_view> keys_;
  std::unordered_map<std::string_view, size_t> index_;            // once there are more than a few
  std::unordered_map<size_t, std::unordered_set<int64_t>> refs_;  // of the tiles with many containers
};

std::vector<Tile> around(const Survey& page, const Found& found, const std::vector<Names>& names,
                         int32_t root, const std::vector<char>& line, bool layout) {
  TileList tiles;
  for (size_t k = 0; k < found.list.size(); ++k) {
    const Candidate& c = found.list[k];
    const Node& inner = *c.node;
    int32_t n = found.at[k];
    int32_t shaped = isTileShaped(inner, inner) ? n : -1;
    for (;;) {
      const int32_t p = page.parent[n];
      if (p < 0 || p == root || !names[p].only(c.key) || line[p]) break;
      if (shaped >= 0) {
        const auto& outer = page.nodes[p]->frame;
        const auto& box = page.nodes[shaped]->frame;
        if (outer && box && outer->area() > 1.6 * box->area()) break;
      }
      n = p;
      if (shaped < 0 && isTileShaped(*page.nodes[n], inner)) shaped = n;
    }
    if (layout && shaped < 0) continue;
    tiles.add(Tile{c.name, {page.nodes[n]->ref}, c.isSelf}, c.key);
  }
  return tiles.take();
}

// Structure keys: a node's role and the set of its children's roles. Roles have small numbers
// (from the survey), and a set of numbers below 63 is a bit mask; larger sets get a number of
// their own.
struct StructureKey {
  int32_t role = 0;
  uint64_t children = 0;
  bool operator==(const StructureKey&) const = default;
};

struct StructureKeyHash {
  size_t operator()(const StructureKey& key) const {
    return std::hash<uint64_t>()(key.children * 0x9e3779b97f4a7c15u ^ static_cast<uint32_t>(key.role));
  }
};

std::vector<StructureKey> structureKeys(const Survey& page) {
  const std::vector<int32_t>& roles = page.role;
  constexpr uint64_t large = uint64_t{1} << 63;
  std::map<std::vector<int32_t>, uint64_t> largeSets;
  std::vector<StructureKey> keys(page.nodes.size());
  std::vector<int32_t> set;
  for (int32_t i = 0; i < page.size(); ++i) {
    uint64_t mask = 0;
    bool wide = false;
    page.eachChild(i, [&](int32_t c) {
      if (roles[c] < 63)
        mask |= uint64_t{1} << roles[c];
      else
        wide = true;
    });
    if (wide) {
      set.clear();
      page.eachChild(i, [&](int32_t c) { set.push_back(roles[c]); });
      std::sort(set.begin(), set.end());
      set.erase(std::unique(set.begin(), set.end()), set.end());
      mask = largeSets.try_emplace(set, large | largeSets.size()).first->second;
    }
    keys[i] = {roles[i], mask};
  }
  return keys;
}

constexpr size_t fewChildren = 32;

std::vector<Tile> repeated(const Survey& page, const Found& found, const std::vector<Names>& names) {
  const std::vector<StructureKey> keys = structureKeys(page);
  std::vector<std::pair<int32_t, int32_t>> best, pairs;  // (member, its first candidate)
  std::vector<int32_t> kids, groupOf, members, starts, fill;
  std::vector<StructureKey> groups;
  for (int32_t i = 0; i < page.size(); ++i) {
    const size_t count = page.nodes[i]->children().size();
    // A group no larger than the best group cannot replace it.
    if (count < 2 || count <= best.size()) continue;
    kids.clear();
    page.eachChild(i, [&](int32_t c) { kids.push_back(c); });
    // Groups numbered in order of first occurrence; a parent of few children looks its keys up
    // among those met, one of many by hash.
    groups.clear();
    groupOf.clear();
    if (kids.size() <= fewChildren) {
      for (int32_t c : kids) {
        const auto g = std::find(groups.begin(), groups.end(), keys[c]);
        groupOf.push_back(static_cast<int32_t>(g - groups.begin()));
        if (g == groups.end()) groups.push_back(keys[c]);
      }
    } else {
      std::unordered_map<StructureKey, int32_t, StructureKeyHash> index;
      for (int32_t c : kids) {
        const auto [g, added] = index.try_emplace(keys[c], static_cast<int32_t>(groups.size()));
        if (added) groups.push_back(keys[c]);
        groupOf.push_back(g->second);
      }
    }
    // The children ordered by group, each group's members in child order, so that every group
    // is one stretch of `members`.
    starts.assign(groups.size() + 1, 0);
    for (int32_t g : groupOf) ++starts[g + 1];
    for (size_t g = 0; g < groups.size(); ++g) starts[g + 1] += starts[g];
    members.resize(kids.size());
    fill.assign(starts.begin(), starts.end() - 1);
    for (size_t m = 0; m < kids.size(); ++m) members[fill[groupOf[m]]++] = kids[m];
    for (size_t g = 0; g < groups.size(); ++g) {
      const auto first = members.begin() + starts[g], last = members.begin() + starts[g + 1];
      const auto size = static_cast<size_t>(last - first);
      if (size < 2 || size <= best.size()) continue;
      const bool mixed = std::any_of(first, last, [&](int32_t m) { return names[m].many; });
      if (mixed) continue;
      pairs.clear();
      for (auto m = first; m != last; ++m)
        if (names[*m].key) pairs.emplace_back(*m, names[*m].first);
      if (pairs.size() >= 2 && pairs.size() > best.size()) best.swap(pairs);
    }
  }
  TileList tiles;
  for (const auto& [member, k] : best) {
    const Candidate& c = found.list[k];
    tiles.add(Tile{c.name, {page.nodes[member]->ref}, c.isSelf}, c.key);
  }
  return tiles.take();
}

// Places of tiles whose parts stand side by side (see placeTiles in report.h).
//
// A browser that keeps no object for a plain box shows a tile's name, its controls and its
// level meter as children of the grid itself. The tiles of one grid are cells of equal size,
// and each tile's name sits at the same spot of its cell, so the offsets between the names
// give the cells' size, and the first cell's distance from the grid's corner gives where in a
// cell the name sits. A name's "known parts" are its own box and the children labelled with
// it ("More options for NAME"); they mark where the cell begins more surely than the name's
// text alone.
bool tooSmallForTile(const Rect& box) {
  return box.w() < 100 || box.h() < 56;
}

Rect united(const Rect& a, const Rect& b) {
  const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
  const double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

void placeGroup(const Survey& page, int32_t within, const std::vector<std::pair<size_t, int32_t>>& members,
                std::vector<Tile>& tiles) {
  const Rect& outer = *page.nodes[within]->frame;
  std::vector<Rect> known;
  std::vector<std::string> keys;
  for (const auto& [t, at] : members) {
    known.push_back(*page.nodes[at]->frame);
    keys.push_back(lowercased(tiles[t].name));
  }
  std::string label;
  page.eachChild(within, [&](int32_t c) {
    const Node& child = *page.nodes[c];
    if (!child.frame || (child.title.empty() && child.desc.empty())) return;
    label = lowercased(child.title + " | " + child.desc);
    for (size_t k = 0; k < keys.size(); ++k) {
      // A small part labelled with the name, besides the name's own box.
      if (label.find(keys[k]) == std::string::npos || c == members[k].second) continue;
      if (tooSmallForTile(*child.frame)) known[k] = united(known[k], *child.frame);
    }
  });
  // Rows: names whose tops lie within a name's height of each other.
  std::vector<size_t> order(members.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return known[a].minY() < known[b].minY(); });
  std::vector<std::vector<size_t>> rows;
  for (size_t k : order) {
    const Rect& name = *page.nodes[members[k].second]->frame;
    if (rows.empty() || known[k].minY() - known[rows.back().front()].minY() > std::max(8.0, name.h()))
      rows.emplace_back();
    rows.back().push_back(k);
  }
  std::optional<double> columnPitch, rowPitch;
  double left = outer.maxX(), height = 0;
  for (auto& row : rows) {
    std::stable_sort(row.begin(), row.end(),
                     [&](size_t a, size_t b) { return known[a].minX() < known[b].minX(); });
    for (size_t j = 0; j + 1 < row.size(); ++j) {
      const double d = known[row[j + 1]].minX() - known[row[j]].minX();
      if (d > 0 && (!columnPitch || d < *columnPitch)) columnPitch = d;
    }
    for (size_t k : row) {
      left = std::min(left, known[k].minX());
      height = std::max(height, known[k].h());
    }
  }
  for (size_t r = 0; r + 1 < rows.size(); ++r) {
    const double d = known[rows[r + 1].front()].minY() - known[rows[r].front()].minY();
    if (d > 0 && (!rowPitch || d < *rowPitch)) rowPitch = d;
  }
  const double offsetX = columnPitch ? std::clamp(left - outer.minX(), 0.0, *columnPitch / 8) : 0;
  const double offsetY = rowPitch ? std::clamp(known[rows.front().front()].minY() - outer.minY(), 0.0,
                                               std::max(0.0, *rowPitch - height))
                                  : 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t j = 0; j < rows[r].size(); ++j) {
      const Rect& k = known[rows[r][j]];
      double x0 = outer.minX(), x1 = outer.maxX(), y0 = outer.minY(), y1 = outer.maxY();
      if (columnPitch) {
        if (j > 0) x0 = k.minX() - offsetX;
        if (j + 1 < rows[r].size()) x1 = k.minX() - offsetX + *columnPitch;
      }
      if (rowPitch) {
        if (r > 0) y0 = k.minY() - offsetY;
        if (r + 1 < rows.size()) y1 = k.minY() - offsetY + *rowPitch;
      }
      Tile& tile = tiles[members[rows[r][j]].first];
      tile.place =
          Place{page.nodes[within]->ref, Rect{x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)}};
    }
  }
}

void place(const Survey& page, std::vector<Tile>& tiles) {
  if (tiles.size() < 2) return;
  std::unordered_map<int64_t, size_t> wanted;
  for (size_t t = 0; t < tiles.size(); ++t)
    if (tiles[t].refs.size() == 1 && tiles[t].refs.front() != 0) wanted.emplace(tiles[t].refs.front(), t);
  // The small containers, by their parent's position.
  std::map<int32_t, std::vector<std::pair<size_t, int32_t>>> under;
  for (int32_t i = 0; i < page.size() && !wanted.empty(); ++i) {
    const auto it = wanted.find(page.nodes[i]->ref);
    if (it == wanted.end()) continue;
    const size_t t = it->second;
    wanted.erase(it);
    const Node& node = *page.nodes[i];
    const int32_t p = page.parent[i];
    if (!node.frame || !tooSmallForTile(*node.frame) || p < 0 || !page.nodes[p]->frame ||
        page.nodes[p]->ref == 0)
      continue;
    under[p].emplace_back(t, i);
  }
  for (const auto& [within, members] : under)
    if (members.size() >= 2) placeGroup(page, within, members, tiles);
}

// One call of findTiles: the page's facts, gathered once and shared by the strategies.
class Finder {
 public:
  Finder(const Node& root, const Survey& page, const Node* bar, const Settings& settings)
      : page_(page), settings_(settings), ui_(uiTexts(bar)), line_(barLine(page_, bar)) {
    root_ = page_.find(&root);
    if (bar) {
      barBegin_ = page_.find(bar);
      barEnd_ = barBegin_ >= 0 ? page_.end[barBegin_] : -1;
    }
  }

  TileFinding run() {
    TileFinding result;
    bool chosenOnlySelf = false;
    bool chosen = false;
    const auto consider = [&](std::string_view name, std::vector<Tile> tiles) {
      result.counts.push_back(std::string(name) + " " + std::to_string(tiles.size()));
      const bool other = std::any_of(tiles.begin(), tiles.end(), [](const Tile& t) { return !t.isSelf; });
      if ((other && (!chosen || chosenOnlySelf)) || (!other && !chosen && !tiles.empty())) {
        result.strategy = std::string(name);
        result.tiles = std::move(tiles);
        chosen = true;
        chosenOnlySelf = !other;
      }
    };
    const auto permitted = [&](std::string_view name) { return !settings_.only || *settings_.only == name; };
    if (permitted("class")) {
      const Found marked = classCandidates();
      consider("class", around(page_, marked, namesUnder(page_, marked), root_, line_, false));
    }
    if (permitted("layout")) consider("layout", around(page_, statics(), staticNames(), root_, line_, true));
    if (permitted("labels")) {
      const std::set<std::string, std::less<>> labelled = detail::namesInLabels(page_);
      Found named;
      const Found& all = statics();
      const uint64_t lengths = lengthsOf(labelled);
      for (size_t k = 0; k < all.list.size(); ++k) {
        const std::string& key = all.list[k].key;
        if (key.size() < 64 && !((lengths >> key.size()) & 1)) continue;
        if (labelled.count(key)) named.push(all.list[k], all.at[k]);
      }
      consider("labels", around(page_, named, namesUnder(page_, named), root_, line_, false));
    }
    if (permitted("repeated")) consider("repeated", repeated(page_, statics(), staticNames()));
    place(page_, result.tiles);
    return result;
  }

  void candidates(TileTrace& trace) {
    trace.statics = statics().list;
    trace.marked = classCandidates().list;
  }

 private:
  // The candidate test. A self marker standing alone is no name; its position goes to
  // `markers` when given.
  std::optional<Candidate> candidate(int32_t at, std::string_view text,
                                     std::vector<int32_t>* markers = nullptr) const {
    if ((at >= barBegin_ && at < barEnd_) || page_.notNameRole[at]) return std::nullopt;
    const detail::ScannedName scanned = detail::scanName(text, nameBuffer_, lowerBuffer_);
    const detail::NameParts& parts = scanned.parts;
    // A glyph of an icon font shows its ligature name as text ("mic_off"): never a name.
    if (page_.iconFont[at] && detail::isLigatureName(parts.name)) return std::nullopt;
    if (!parts.name.empty() && parts.name.front() == '(' && detail::isSelfMarker(parts.name)) {
      if (markers) markers->push_back(at);
      return std::nullopt;
    }
    // The caption test is the cheaper one, so it comes before the form test.
    if (isCaption(parts.lower)) return std::nullopt;
    bool isSelf = parts.isSelf;
    if (!isSelf) {
      if (!settings_.ignore.empty() && settings_.ignore == parts.lower)
        isSelf = true;
      else if (!detail::looksLikeName(scanned))
        return std::nullopt;
    }
    return Candidate{page_.nodes[at], std::string(parts.name), isSelf, std::string(parts.lower)};
  }

  bool isCaption(std::string_view lower) const {
    const size_t n = lower.size();
    if (n < 64 && !((uiLengths_ >> n) & 1)) return false;
    return ui_.count(lower) != 0;
  }

  static uint64_t lengthsOf(const std::set<std::string, std::less<>>& texts) {
    uint64_t mask = 0;
    for (const std::string& t : texts) mask |= t.size() < 64 ? uint64_t{1} << t.size() : 0;
    return mask;
  }

  Found classCandidates() {
    const std::set<std::string, std::less<>>& own = selfKeys();
    Found found;
    for (int32_t i : page_.marked) {
      std::string_view text;
      for (int32_t d = i; d < page_.end[i] && text.empty(); ++d) text = page_.nodes[d]->text();
      if (auto c = candidate(i, text)) {
        if (!own.empty() && own.count(c->key)) c->isSelf = true;
        found.push(std::move(*c), i);
      }
    }
    return found;
  }

  const Found& statics() {
    if (!statics_) {
      statics_.emplace();
      statics_->list.reserve(page_.staticTexts.size());
      statics_->at.reserve(page_.staticTexts.size());
      std::vector<int32_t> markers;
      for (int32_t i : page_.staticTexts)
        if (auto c = candidate(i, page_.nodes[i]->text(), &markers)) statics_->push(std::move(*c), i);
      markSelf(markers);
    }
    return *statics_;
  }

  // The names that self markers point at, lower-cased.
  const std::set<std::string, std::less<>>& selfKeys() {
    statics();
    return selfKeys_;
  }

  // A people list shows the user's row as the name with a separate "(You)" beside it. The
  // marker belongs to the nearest name around it: within its nearest ancestor that holds a
  // name, the last name before it, else the first after it. That name is the user's
  // wherever it appears, as the "--ignore" name is.
  void markSelf(const std::vector<int32_t>& markers) {
    if (markers.empty() || statics_->list.empty()) return;
    const std::vector<Names>& names = staticNames();
    const std::vector<int32_t>& at = statics_->at;
    for (int32_t m : markers) {
      for (int32_t a = page_.parent[m]; a >= 0 && a != root_; a = page_.parent[a]) {
        if (!names[a].key) continue;
        const auto after = std::upper_bound(at.begin(), at.end(), m);
        size_t k = static_cast<size_t>(after - at.begin());
        if (k > 0 && at[k - 1] >= a)
          --k;
        else if (k == at.size() || at[k] >= page_.end[a])
          break;
        selfKeys_.insert(statics_->list[k].key);
        break;
      }
    }
    for (Candidate& c : statics_->list)
      if (selfKeys_.count(c.key)) c.isSelf = true;
  }

  const std::vector<Names>& staticNames() {
    if (!staticNames_) staticNames_ = namesUnder(page_, statics());
    return *staticNames_;
  }

  const Survey& page_;
  const Settings& settings_;
  const std::set<std::string, std::less<>> ui_;
  const uint64_t uiLengths_ = lengthsOf(ui_);  // the lengths below 64 that a caption has
  mutable std::string nameBuffer_, lowerBuffer_;
  const std::vector<char> line_;
  int32_t root_ = -1;
  int32_t barBegin_ = -1, barEnd_ = -1;  // the bar set: positions [barBegin_, barEnd_)
  std::optional<Found> statics_;
  std::optional<std::vector<Names>> staticNames_;
  std::set<std::string, std::less<>> selfKeys_;
};

}  // namespace

bool isTileShaped(const Node& node, const Node& inner) {
  if (!node.frame || !inner.frame) return false;
  const Rect& box = *node.frame;
  const Rect& in = *inner.frame;
  // A name cut short by the page (an ellipsis) keeps the box of its whole text, which runs past
  // the tile's right edge: it counts by where it starts, in the tile's left half.
  const bool across = (box.minX() <= in.midX() && in.midX() <= box.maxX()) ||
                      (box.minX() <= in.minX() && in.minX() <= box.midX() && in.maxX() > box.maxX());
  return box.w() >= 100 && box.h() >= 56 && box.w() <= 2.6 * box.h() && box.h() <= 2 * box.w() &&
         box.h() >= 2.5 * in.h() && in.midY() >= box.minY() + 0.5 * box.h() && in.midY() <= box.maxY() &&
         across;
}

void add(const Tile& tile, std::vector<Tile>& tiles) {
  const std::string key = lowercased(tile.name);
  for (Tile& t : tiles) {
    if (lowercased(t.name) == key) {
      merge(tile, t);
      return;
    }
  }
  tiles.push_back(tile);
}

std::vector<Tile> tilesAround(const std::vector<Candidate>& candidates, const Node& root, const Node* bar,
                              bool layout) {
  const std::vector<const Node*> nodes = root.all();
  const Survey page(nodes);
  const Found found = locate(page, candidates);
  return around(page, found, namesUnder(page, found), 0, barLine(page, bar), layout);
}

std::vector<Tile> repeatedTiles(const std::vector<const Node*>& nodes,
                                const std::vector<Candidate>& candidates) {
  const Survey page(nodes);
  const Found found = locate(page, candidates);
  return repeated(page, found, namesUnder(page, found));
}

void placeTiles(const std::vector<const Node*>& nodes, std::vector<Tile>& tiles) {
  place(Survey(nodes), tiles);
}

TileFinding findTiles(const Node& root, const std::vector<const Node*>& nodes, const Node* bar,
                      const Settings& settings) {
  return detail::findTiles(root, Survey(nodes), bar, settings);
}

TileTrace traceTiles(const Node& root, const std::vector<const Node*>& nodes, const Node* bar,
                     const Settings& settings) {
  const Survey page(nodes);
  TileTrace trace;
  Finder(root, page, bar, settings).candidates(trace);
  for (const char* name : {"class", "layout", "labels", "repeated"}) {
    if (settings.only && *settings.only != name) continue;
    Settings one = settings;
    one.only = name;
    trace.strategies.emplace_back(name, Finder(root, page, bar, one).run().tiles);
  }
  return trace;
}

TileFinding detail::findTiles(const Node& root, const Survey& page, const Node* bar,
                              const Settings& settings) {
  return Finder(root, page, bar, settings).run();
}

}  // namespace voxtrail
