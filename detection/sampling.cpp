#include <algorithm>
#include <map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "capture/text.h"
#include "detection/detector.h"
#include "detection/signature_text.h"
#include "shared/output.h"

namespace voxtrail {

namespace {

// The 1-based position of the first followed tile with this name, or 0.
size_t positionOf(const std::vector<Tracked>& tracked, const std::string& name) {
  for (size_t i = 0; i < tracked.size(); ++i) {
    if (tracked[i].name == name) return i + 1;
  }
  return 0;
}

// A signature without its geometry parts: every "@dx,dy,wxh" that follows a class list.
std::string withoutGeometry(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] != ']' || i + 1 >= text.size() || text[i + 1] != '@') continue;
    // "@" dx "," dy "," w "x" h: three numbers each closed by its mark, then the last.
    size_t j = i + 2;
    for (const char mark : {',', ',', 'x', '\0'}) {
      while (j < text.size() && (text[j] == '-' || (text[j] >= '0' && text[j] <= '9'))) ++j;
      if (mark != '\0' && j < text.size() && text[j] == mark) ++j;
    }
    i = j - 1;
  }
  return out;
}

}  // namespace

std::vector<int64_t> Detector::reads() const {
  std::vector<int64_t> refs;
  if (hidden_) return refs;
  std::unordered_set<int64_t> once;
  const auto add = [&](int64_t ref) {
    if (once.insert(ref).second) refs.push_back(ref);
  };
  for (const Tracked& entry : tracked_) {
    if (entry.place) {
      add(entry.place->within);
    } else {
      for (int64_t ref : entry.refs) add(ref);
    }
  }
  for (int64_t ref : yours_) add(ref);
  if (captions_) add(*captions_);
  return refs;
}

bool Detector::sample(const Lookup& lookup, int64_t at, const std::function<bool()>& inFront) {
  if (hidden_) return false;
  // Without a way to read the page, every tile is unreadable.
  static const Lookup none = [](int64_t) -> const Node* { return nullptr; };
  const Lookup& reader = lookup ? lookup : none;

  // Read every followed tile again; the nodes stay valid until this sample returns. A shared
  // element that holds placed tiles is read once for all of them.
  std::vector<std::pair<int64_t, const Node*>> shared;
  const auto readShared = [&](int64_t ref) {
    for (const auto& [known, node] : shared)
      if (known == ref) return node;
    const Node* node = reader(ref);
    shared.emplace_back(ref, node);
    return node;
  };
  std::vector<std::vector<const Node*>> read(tracked_.size());
  std::vector<Mark> marks;
  marks.reserve(tracked_.size() + 1);
  std::string fresh;
  for (size_t i = 0; i < tracked_.size(); ++i) {
    Tracked& entry = tracked_[i];
    const Node* within = entry.place ? readShared(entry.place->within) : nullptr;
    const Node* anchor = nullptr;  // the node whose classes make the tile's mark
    std::vector<std::optional<Rect>> frames;
    fresh.clear();
    if (within) {
      // What lies in the tile's area is the tile's; positions count from the area's corner.
      const Rect& area = entry.place->area;
      const Point corner{area.minX(), area.minY()};
      for (const auto& child : within->children()) {
        if (!child->frame) continue;
        const double x = child->frame->midX(), y = child->frame->midY();
        if (x < area.minX() || x >= area.maxX() || y < area.minY() || y >= area.maxY()) continue;
        read[i].push_back(child.get());
        if (!entry.refs.empty() && child->ref == entry.refs.front()) anchor = child.get();
        if (!fresh.empty()) fresh += ',';
        appendSignature(fresh, *child, corner, 1);
      }
      frames = {within->frame, area};
      // The tile's own box is among its parts; without it the tile is not there to read.
      if (!anchor) read[i].clear();
    } else {
      for (int64_t ref : entry.refs) {
        if (const Node* node = reader(ref)) read[i].push_back(node);
      }
      for (size_t k = 0; k < read[i].size(); ++k) {
        if (k > 0) fresh += '#';
        appendSignature(fresh, *read[i][k], std::nullopt, 0);
      }
      if (!read[i].empty()) anchor = read[i].front();
      frames.reserve(read[i].size());
      for (const Node* node : read[i]) frames.push_back(node->frame);
    }
    if (read[i].empty()) {
      // An unreadable tile counts as unchanged and keeps its last signature.
      entry.changes.push_back(false);
    } else {
      const std::vector<std::string>& classes = anchor->classes;
      marks.push_back({entry.name, std::set<std::string>(classes.begin(), classes.end())});
      // A tile that moved or changed size since the last sample is redrawn: the places of
      // its small nodes change with no speech. Then only what is not geometry counts (class
      // names, roles, nodes coming and going), which a voice meter still changes.
      bool changed = entry.signature && *entry.signature != fresh;
      if (changed && frames != entry.frames)
        changed = withoutGeometry(*entry.signature) != withoutGeometry(fresh);
      entry.changes.push_back(changed);
      entry.signature = fresh;
      entry.frames = std::move(frames);
    }
    while (entry.changes.size() > static_cast<size_t>(window)) entry.changes.pop_front();
  }

  std::vector<const Node*> own;
  for (int64_t ref : yours_) {
    if (const Node* node = reader(ref)) own.push_back(node);
  }
  if (!own.empty()) {
    const std::vector<std::string>& classes = own.front()->classes;
    marks.push_back({std::nullopt, std::set<std::string>(classes.begin(), classes.end())});
  }

  // The tile that changed most often in the window; ties go to the earlier tile.
  const Tracked* top = nullptr;
  int topCount = 0;
  bool speakerStillMoves = false;
  for (size_t i = 0; i < tracked_.size(); ++i) {
    const int count =
        static_cast<int>(std::count(tracked_[i].changes.begin(), tracked_[i].changes.end(), true));
    if (!top || count > topCount) {
      top = &tracked_[i];
      topCount = count;
    }
    if (speaking_ && tracked_[i].name == *speaking_ && count > 0) speakerStillMoves = true;
  }

  // The current speaker keeps the floor until another tile clearly changes more.
  std::optional<std::string> decision;
  bool byChanges = true;
  if (speakerStillMoves && topCount < minChanges + 1) {
    markedTile(marks, speaking_);
    decision = speaking_;
  } else if (top && topCount >= minChanges) {
    markedTile(marks, top->name);
    decision = top->name;
  } else {
    decision = markedTile(marks, std::nullopt).name;
    byChanges = false;
  }

  // The captions fill in where the tiles give nobody: they never overrule a tile that speaks
  // (nor the user's own tile holding the marker).
  const std::optional<std::string> captioned = captionSpeaker(reader);
  bool byCaptions = false;
  if (!decision && captioned) {
    decision = captioned;
    byCaptions = true;
  }

  if (warming_ > 0) {
    --warming_;
    return true;
  }

  if (decision && decision != speaking_ && inFront && !inFront()) {
    setHidden(true, at, "seen going behind");
    return true;
  }

  const size_t position = decision ? positionOf(tracked_, *decision) : 0;
  if (!tracked_.empty()) {
    const std::string total = std::to_string(tracked_.size());
    std::string text = settings_.probeClass + ": ";
    for (size_t i = 0; i < tracked_.size(); ++i) {
      text += "tile " + std::to_string(i + 1) + " of " + total + ": " + probe(read[i], settings_.probeClass) +
              "; ";
    }
    text += "yours: ";
    text += yours_.empty() ? std::string("not found") : probe(own, settings_.probeClass);
    text += "; speaking here: ";
    text += position > 0 ? "tile " + std::to_string(position) : std::string("nobody");
    log_.note("probe", text, at);
  }

  if (decision == speaking_) return true;
  speaking_ = decision;
  nlohmann::json event = {{"type", "speaker"}, {"name", nullptr}, {"at", at}};
  if (decision) event["name"] = *decision;
  emit(event, out_);
  std::string text = "nobody";
  if (decision) {
    text = position > 0 ? "tile " + std::to_string(position) + " of " + std::to_string(tracked_.size())
                        : std::string("nobody");
    text += byCaptions  ? ", the captions show their words coming"
            : byChanges ? ", it keeps changing"
                        : ", it holds the class that moves to who spoke last";
  }
  log_.note("speaker", text, decision.value_or(""), at);
  return true;
}

std::optional<std::string> Detector::captionSpeaker(const Lookup& reader) {
  if (!captions_) return std::nullopt;
  const Node* region = reader(*captions_);
  std::optional<CaptionTurn> turn;
  if (region) turn = newestTurn(*region);
  // A first reading is no change, as a tile's first signature is none.
  const bool changed = region && turn && turn_ && *turn != *turn_;
  captionChanges_.push_back(changed);
  while (captionChanges_.size() > static_cast<size_t>(window)) captionChanges_.pop_front();
  if (region) turn_ = turn;
  if (!turn || turn->isSelf) return std::nullopt;
  const std::string key = lowercased(turn->name);
  if (ownNames_.count(key)) return std::nullopt;
  const auto participant = participants_.find(key);
  if (participant == participants_.end()) return std::nullopt;
  // As for a tile: the turn begins to count once it changed `minChanges` times within the
  // window, and one who speaks keeps the floor while their turn still changes at all.
  const auto count = std::count(captionChanges_.begin(), captionChanges_.end(), true);
  const bool speaks = speaking_ && *speaking_ == participant->second;
  if (count >= minChanges || (count > 0 && speaks)) return participant->second;
  return std::nullopt;
}

void Detector::forgetCaptions() {
  turn_.reset();
  captionChanges_.clear();
}

Detector::Marked Detector::markedTile(const std::vector<Mark>& marks,
                                      const std::optional<std::string>& animated) {
  if (marks.size() < 2) return {};
  std::map<std::string, int> counts;
  for (const Mark& mark : marks) {
    for (const std::string& name : mark.classes) ++counts[name];
  }
  for (const Mark& mark : marks) {
    const std::string holder = mark.name.value_or("");
    for (const std::string& name : mark.classes) {
      if (counts[name] != 1) continue;
      auto known = holders_.find(name);
      const bool moved = known != holders_.end() && (known->second.moved || known->second.last != holder);
      holders_[name] = Holder{holder, moved};
      if (mark.name && animated && *mark.name == *animated) confirmed_.insert(name);
      if (moved) {
        if (!marker_) {
          marker_ = name;
        } else if (confirmed_.count(name) && !confirmed_.count(*marker_)) {
          marker_ = name;
        }
      }
    }
  }
  if (!marker_) return {};
  auto held = counts.find(*marker_);
  if (held == counts.end() || held->second != 1) return {};
  for (const Mark& mark : marks) {
    if (mark.classes.count(*marker_)) return {true, mark.name};
  }
  return {};
}

}  // namespace voxtrail
