#pragma once
// The verdict on one captured page: meeting code, score and signals, controls bar and tiles.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/node.h"
#include "watcher/settings.h"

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

// Tile finding over the four strategies.
TileFinding findTiles(const Node& root, const std::vector<const Node*>& nodes, const Node* bar,
                      const Settings& settings);

// Merges `tile` into `tiles` by lower-cased name, or appends it.
void add(const Tile& tile, std::vector<Tile>& tiles);

bool isTileShaped(const Node& node, const Node& inner);

}  // namespace voxtrail
