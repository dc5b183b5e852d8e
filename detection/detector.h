#pragma once
// The speaker detector: chooses the call page, follows its tiles, decides who speaks,
// and reports it as "meet", "view", "speaker" and "mic" event lines.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/report.h"
#include "capture/node.h"
#include "shared/log.h"
#include "shared/settings.h"

namespace voxtrail {

// One followed tile.
struct Tracked {
  std::string name;
  std::vector<int64_t> refs;
  std::optional<std::string> signature;
  std::deque<bool> changes;  // oldest first, at most `window` entries
  // Where the tile's nodes were at the last sample that read it, in node order. A tile that
  // moved or changed size (a panel opening beside the grid, the layout switching) has its
  // inner layout redrawn, which is no sign of speech: such a sample adds no change flag.
  std::vector<std::optional<Rect>> frames;
  // The tile's area of a shared element, when the page keeps no box of the tile's own
  // (Tile::place): then what lies in the area is read, not `refs`.
  std::optional<Place> place;
};

struct Call {
  std::optional<std::string> code;
  std::string app;
};

struct Holder {
  std::string last;
  bool moved = false;
};

// A freshly read node for an element reference, or null. The node stays valid until
// the sample that asked for it returns.
using Lookup = std::function<const Node*(int64_t ref)>;

class Detector {
 public:
  Detector(const Settings& settings, Log& log, std::FILE* out = stdout);

  void mic(const std::vector<std::string>& names, int64_t at);
  void discover(const std::vector<Area>& areas, const std::optional<std::vector<std::string>>& meetTabs,
                int64_t at);
  // Reads the followed tiles again and decides who speaks. Returns whether it read them: false
  // when the call's tab was hidden before it began, so that it did nothing at all.
  bool sample(const Lookup& lookup, int64_t at, const std::function<bool()>& inFront = {});
  // The references the next sample looks up, each once, in the order it looks them up; none
  // while the call's tab is hidden. A caller whose reads are costly can read them all at once.
  std::vector<int64_t> reads() const;
  void setHidden(bool hidden, int64_t at, const std::string& why);

  // The state, read by tests.
  bool open() const { return open_; }
  const std::vector<std::string>& names() const { return names_; }
  const std::vector<Tracked>& tracked() const { return tracked_; }
  const std::optional<std::string>& speaking() const { return speaking_; }
  const std::optional<std::vector<std::string>>& micUsers() const { return micUsers_; }
  int doubts() const { return doubts_; }
  const std::optional<Call>& call() const { return call_; }
  const std::vector<int64_t>& yours() const { return yours_; }
  const std::map<std::string, Holder>& holders() const { return holders_; }
  const std::set<std::string>& confirmed() const { return confirmed_; }
  const std::optional<std::string>& marker() const { return marker_; }
  bool hidden() const { return hidden_; }
  int warming() const { return warming_; }
  const std::optional<int64_t>& captions() const { return captions_; }
  const std::deque<bool>& captionChanges() const { return captionChanges_; }

 private:
  // One tile that could be read in a sample: its name (none for the user's own tile)
  // and the class names of its first node. A sorted set, so that runs are reproducible.
  struct Mark {
    std::optional<std::string> name;
    std::set<std::string> classes;
  };
  // The tile that holds the marker class: none, the user's own, or a followed tile.
  struct Marked {
    bool found = false;
    std::optional<std::string> name;  // absent with `found` for the user's own tile
  };
  Marked markedTile(const std::vector<Mark>& marks, const std::optional<std::string>& animated);
  // Reads the captions region again and records whether its newest turn changed; returns the
  // participant whose turn it is while the turn keeps growing (see sample).
  std::optional<std::string> captionSpeaker(const Lookup& reader);
  void forgetCaptions();

  const Settings& settings_;
  Log& log_;
  std::FILE* out_;

  bool open_ = false;
  std::vector<std::string> names_;
  std::vector<Tracked> tracked_;
  std::optional<std::string> speaking_;
  std::optional<std::vector<std::string>> micUsers_;
  int doubts_ = 0;
  std::optional<Call> call_;
  std::vector<int64_t> yours_;
  std::map<std::string, Holder> holders_;
  std::set<std::string> confirmed_;
  std::optional<std::string> marker_;
  bool hidden_ = false;
  int warming_ = 0;
  // Live captions of the followed page: the region, its newest turn at the last sample that
  // read it, whether it changed in each of the last `window` samples, and who the captions
  // may name: the lower-cased names of the other participants (tiles and lists of people)
  // with the name to report for each, and the user's own names.
  std::optional<int64_t> captions_;
  std::optional<CaptionTurn> turn_;
  std::deque<bool> captionChanges_;
  std::map<std::string, std::string> participants_;
  std::set<std::string> ownNames_;
};

struct Point {
  double x = 0, y = 0;
};

// The text that describes a tile's inner structure (roles, classes, small geometry).
std::string signature(const Node& node, std::optional<Point> origin = std::nullopt, int depth = 0);

// Where the nodes of one tile carry `probeClass`: "not read", "-", "root", "inner N [...]".
std::string probe(const std::vector<const Node*>& nodes, const std::string& probeClass);

}  // namespace voxtrail
