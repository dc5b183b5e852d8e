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

// Where a tile stands when the page keeps no box of the tile's own: its parts lie beside the
// other tiles' parts as children of one shared element, `within`, and those of them whose
// centres lie in `area` (points on the screen) are the tile's.
struct Place {
  int64_t within = 0;
  Rect area;
  bool operator==(const Place&) const = default;
};

// One participant tile.
struct Tile {
  Tile() = default;
  Tile(std::string name_, std::vector<int64_t> refs_, bool isSelf_ = false, std::optional<Place> place_ = {})
      : name(std::move(name_)), refs(std::move(refs_)), isSelf(isSelf_), place(std::move(place_)) {}

  std::string name;
  std::vector<int64_t> refs;
  bool isSelf = false;
  std::optional<Place> place;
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
  // The region of live captions, when the page shows one (captionsRegion).
  std::optional<int64_t> captions;
  // The names a list of people on the page shows (peopleListed): who takes part beyond the
  // tiles shown. Never reported as such; they only let the captions name a speaker.
  std::vector<std::string> listed;
};

// The region in which the page shows live captions: the first node in document order, not a
// control, whose title or description is a captions label. Absent when there is none.
const Node* captionsRegion(const std::vector<const Node*>& nodes);

// The newest turn of a captions region: who speaks (the turn's first text, through
// parseName) and what the captions have of their words so far (the turn's other texts joined
// by spaces). A turn is one child of the region that holds texts when every such child holds
// two texts or more (a block per turn); where the browser left the blocks out and the texts
// stand side by side, a turn begins at each text in the region's leftmost column of texts.
// Absent when the region holds no text.
struct CaptionTurn {
  std::string name;
  std::string words;
  bool isSelf = false;
  bool operator==(const CaptionTurn&) const = default;
};
std::optional<CaptionTurn> newestTurn(const Node& region);

// The names of the rows of every list on the page whose rows are named (a people panel's
// "Participants"), each row's own label, those that have the form of a name and are no self
// marker, in document order.
std::vector<std::string> peopleListed(const std::vector<const Node*>& nodes);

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

// Gives a place to each tile whose container is too small to be a tile's box and stands, with
// at least one other tile's container, among the children of one shared element: the page
// left the tiles' own boxes out, and their parts lie side by side. The tiles' areas divide the
// shared element as a grid of equal cells, placed by each tile's name and the controls that
// name it. `nodes` is the whole page in document order.
void placeTiles(const std::vector<const Node*>& nodes, std::vector<Tile>& tiles);

// Whether `node` is box-shaped and `inner` sits centred in its lower half, as a name on a tile
// (or starts in its left half and runs past it, as a name the page cut short).
bool isTileShaped(const Node& node, const Node& inner);

}  // namespace voxtrail
