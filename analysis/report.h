#pragma once
// The verdict on one captured page: meeting code, score and signals, controls bar and tiles.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/node.h"
#include "shared/settings.h"

namespace voxtrail {

// One participant tile.
struct Tile {
  std::string name;
  std::vector<int64_t> refs;
  bool isSelf = false;
  bool operator==(const Tile&) const = default;
};

// A node that may carry a participant's name.
struct Candidate {
  const Node* node = nullptr;
  std::string name;
  bool isSelf = false;
  std::string key;  // name lower-cased
};

struct TileFinding {
  std::string strategy = "none";
  std::vector<Tile> tiles;
  std::vector<std::string> counts;
};

struct Report {
  std::optional<std::string> code;
  int score = 0;
  std::vector<std::string> signals;
  std::string strategy = "none";
  std::vector<std::string> counts;
  std::vector<Tile> tiles;
};

// The settings that analysis reads: `ignore` and `only`.
Report analyse(const Node& root, const Settings& settings);

// The Meet code in an address on meetHost, if any.
std::optional<std::string> meetingCode(std::string_view address);

// The call's controls bar among the page's nodes (document order), given the page frame.
const Node* controlsBar(const std::vector<const Node*>& nodes, const std::optional<Rect>& page);

// The deepest node that is an ancestor-or-self of every node given.
const Node* commonAncestor(const std::vector<const Node*>& nodes);

// Tile finding over the four strategies. `nodes` is root.all().
TileFinding findTiles(const Node& root, const std::vector<const Node*>& nodes, const Node* bar,
                      const Settings& settings);

// What tile finding saw on a page, for tools that show it: the static texts that pass the
// candidate test, the marked nodes of the "class" strategy with their texts, and the tiles of
// every strategy that `settings` permits, in strategy order.
struct TileTrace {
  std::vector<Candidate> statics, marked;
  std::vector<std::pair<std::string, std::vector<Tile>>> strategies;
};
TileTrace traceTiles(const Node& root, const std::vector<const Node*>& nodes, const Node* bar,
                     const Settings& settings);

// For each candidate, the largest container above it that holds its name alone and nothing of
// the bar's line; with `layout`, only candidates that met a tile-shaped container on the way.
// Candidates must be nodes below `root`; others are left out.
std::vector<Tile> tilesAround(const std::vector<Candidate>& candidates, const Node& root, const Node* bar,
                              bool layout);

// Tiles from the largest group of structurally alike siblings that hold at most one name each.
// `nodes` is a whole page in document order (root.all()), the candidates are nodes of it.
std::vector<Tile> repeatedTiles(const std::vector<const Node*>& nodes,
                                const std::vector<Candidate>& candidates);

// Merges `tile` into `tiles` by lower-cased name, or appends it.
void add(const Tile& tile, std::vector<Tile>& tiles);

// Whether `node` is box-shaped and `inner` sits centred in its lower half, as a name on a tile.
bool isTileShaped(const Node& node, const Node& inner);

}  // namespace voxtrail
