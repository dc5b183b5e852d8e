#include "viewer/poll_collector.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <utility>

#include "analysis/names.h"
#include "detection/detector.h"
#include "viewer/page_keys.h"

namespace voxtrail::viewer {
namespace {

using nlohmann::json;

std::vector<std::string> takeLines(std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text, start, end - start);
    start = end + 1;
  }
  text.clear();
  return lines;
}

// The rectangle relative to the page's origin, in whole points.
json box(const Rect& r, double x0, double y0) {
  return json::array({rounded(r.minX() - x0), rounded(r.minY() - y0), rounded(r.w()), rounded(r.h())});
}

// The verdict of one discovery, from the detector's state before and after it and the pages'
// scores: the same rules of threshold and choice the detector applies.
struct Verdict {
  std::string word, detail;
};

Verdict verdictOf(bool openBefore, bool openAfter, int doubtsAfter, int chosen) {
  if (chosen >= 0) {
    if (doubtsAfter == 1)
      return {"doubt", "a call page, but no other tile while names were reported: looking again"};
    return {"open", openBefore ? "the call goes on" : "the call opens"};
  }
  if (!openBefore) return {"no call", "no page scores enough to open a call"};
  if (doubtsAfter == 1) return {"doubt", "no page scores enough to stay open: looking again"};
  if (openAfter) return {"behind another tab", "its browser still uses a microphone: the call goes on"};
  return {"closed", "no call page for the second time in a row: the call ends"};
}

// What the page shows of a tile's signature against the one of the poll before: its start
// when nothing changed (or there was none before), else the first stretch that differs in
// both, with some text around it. Bounded, however large a tile's signature grows.
json compared(const std::optional<std::string>& before, const std::string& now) {
  constexpr size_t context = 40, middle = 200, head = 160;
  if (!before || *before == now) return json{{keys::start, shortText(now, head)}, {keys::first, !before}};
  size_t a = 0;
  while (a < before->size() && a < now.size() && (*before)[a] == now[a]) ++a;
  size_t b = 0;
  while (b < before->size() - a && b < now.size() - a &&
         (*before)[before->size() - 1 - b] == now[now.size() - 1 - b])
    ++b;
  // Whole characters only: the stretch widens to the boundaries around it.
  const auto lead = [](std::string_view text, size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
  };
  a = lead(now, a);
  const size_t from = lead(now, a > context ? a - context : 0);
  const size_t tail = now.size() - b;
  return json{{keys::head, (from > 0 ? "\u2026" : "") + now.substr(from, a - from)},
              {keys::was, shortText(std::string_view(*before).substr(a, before->size() - b - a), middle)},
              {keys::now, shortText(std::string_view(now).substr(a, tail - a), middle)},
              {keys::tail, shortText(std::string_view(now).substr(tail), context)}};
}

}  // namespace

void Collector::operator()(const ReplayedPoll& poll) {
  const Detector& d = *poll.detector;
  json p = json::object();
  p[keys::at] = poll.at;
  const std::vector<std::string> events = takeLines(events_);
  const std::vector<std::string> notes = takeLines(notes_);
  for (const std::string& line : events) spans_.follow(line);
  spans_.polled(poll.at);
  if (!events.empty()) p[keys::events] = events;
  if (!notes.empty()) p[keys::notes] = notes;
  if (poll.discovery) {
    p[keys::discovery] = discoveries_.size();
    discoveries_.push_back(discovery(poll));
  }

  p[keys::speaking] = d.speaking() ? json(*d.speaking()) : json(nullptr);
  if (d.open()) p[keys::open] = 1;
  if (d.hidden()) p[keys::hidden] = 1;
  if (d.warming()) p[keys::warming] = d.warming();
  if (d.doubts()) p[keys::doubts] = d.doubts();
  // A sample does nothing while the tab is hidden; one that hid it itself had read the tiles.
  if (d.hidden() && !poll.sampled) p[keys::unsampled] = 1;

  json tracked = json::array();
  for (const Tracked& t : d.tracked()) tracked.push_back(json::array({t.name, t.refs}));
  if (tracked != lastTracked_) p[keys::tracked] = lastTracked_ = std::move(tracked);
  if (d.names() != lastNames_) p[keys::names] = lastNames_ = d.names();
  if (d.yours() != lastYours_) p[keys::yours] = lastYours_ = d.yours();
  json call = d.call() ? json{{"code", d.call()->code ? json(*d.call()->code) : json(nullptr)},
                              {"app", d.call()->app}}
                       : json(nullptr);
  if (call != lastCall_) p[keys::call] = lastCall_ = std::move(call);
  json mic = d.micUsers() ? json(*d.micUsers()) : json(nullptr);
  if (mic != lastMic_) p[keys::micUsers] = lastMic_ = std::move(mic);

  json marking = json::object();
  json holders = json::array();
  for (const auto& [name, holder] : d.holders())
    holders.push_back(json::array({name, holder.last, holder.moved}));
  marking[keys::holders] = std::move(holders);
  marking[keys::confirmed] = d.confirmed();
  marking[keys::marker] = d.marker() ? json(*d.marker()) : json(nullptr);
  if (marking != lastMarking_) p[keys::marking] = lastMarking_ = std::move(marking);

  // Each followed tile: its signature against the previous poll's (by number), its change
  // flags and whether it was read.
  json tiles = json::array();
  std::map<std::string, std::optional<std::string>> signatures;
  for (const Tracked& t : d.tracked()) {
    std::string flags;
    for (bool changed : t.changes) flags.push_back(changed ? '1' : '0');
    bool read = false;
    for (int64_t ref : t.refs) read = read || (*poll.lookup)(ref) != nullptr;
    // A history of one flag is new (a tile just followed, or signatures just cleared by a
    // change of view): the sample had no signature to compare with.
    const auto last = lastSignatures_.find(t.name);
    const std::optional<std::string> before =
        t.changes.size() > 1 && last != lastSignatures_.end() ? last->second : std::nullopt;
    const int shown =
        t.signature ? signatures_.id(
                          compared(before, *t.signature).dump(-1, ' ', false, json::error_handler_t::replace))
                    : -1;
    tiles.push_back(json::array({shown, flags, read ? 1 : 0}));
    signatures.emplace(t.name, t.signature);
  }
  lastSignatures_ = std::move(signatures);
  p[keys::tiles] = std::move(tiles);

  for (const std::string& name : d.names()) participant(name);
  if (d.speaking()) participant(*d.speaking());
  speaking_.push_back(d.speaking());
  openBefore_ = d.open();
  polls_.push_back(std::move(p));
}

void Collector::finish() {
  const std::vector<std::string> events = takeLines(events_);
  std::vector<std::string> notes = takeLines(notes_);
  for (const std::string& line : events) spans_.follow(line);
  // The last speaker's span runs to the end of the recording.
  spans_.finish();
  if (polls_.empty()) return;
  if (!notes.empty()) {
    json& first = polls_.front();
    if (first.contains(keys::notes))
      for (const json& line : first[keys::notes]) notes.push_back(line);
    first[keys::notes] = notes;
  }
  if (!events.empty()) {
    json& last = polls_.back();
    for (const std::string& line : events) last[keys::events].push_back(line);
  }
}

json Collector::data(const std::string& path) {
  json lanes = json::array();
  for (const std::string& name : participants_) {
    json spans = json::array();
    for (size_t i = 0; i < speaking_.size();) {
      if (speaking_[i] != name) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j + 1 < speaking_.size() && speaking_[j + 1] == name) ++j;
      spans.push_back(json::array({i, j}));
      i = j + 1;
    }
    lanes.push_back(json{{"name", name}, {"spans", std::move(spans)}, {"talk", spans_.talked(name)}});
  }
  // Each lane's share of all the speaking time of the call.
  const int64_t total = spans_.total();
  for (json& lane : lanes) {
    lane["share"] =
        total > 0 ? static_cast<double>(lane["talk"].get<int64_t>()) / static_cast<double>(total) : 0.0;
  }
  json settings = {{"ignore", settings_.ignore.empty() ? json(nullptr) : json("your name")},
                   {"strategy", settings_.only ? json(*settings_.only) : json(nullptr)},
                   {"probeClass", settings_.probeClass}};
  return json{{"file", std::filesystem::path(path).filename().string()},
              {"settings", std::move(settings)},
              {"rediscoverEvery", rediscoverEvery},
              {"window", window},
              {"minChanges", minChanges},
              {"maxDrawn", Drawings::maxDrawn},
              {"polls", std::move(polls_)},
              {"lanes", std::move(lanes)},
              {"talk", total},
              {"discoveries", std::move(discoveries_)},
              {"signatures", signatures_.list()},
              {"nodes", drawings_.table()},
              {"roles", drawings_.roles.list()},
              {"labels", drawings_.labels.list()}};
}

void Collector::participant(const std::string& name) {
  if (known_.insert(name).second) participants_.push_back(name);
}

json Collector::discovery(const ReplayedPoll& poll) {
  const Detector& d = *poll.detector;
  const int threshold = openBefore_ ? stayScore : openScore;
  json areas = json::array();
  int chosen = -1, best = 0;
  for (const Area& area : *poll.areas) {
    const Node& root = *area.tree;
    const Report report = analyse(root, settings_);
    if (report.score >= threshold && (chosen < 0 || report.score > best)) {
      chosen = static_cast<int>(areas.size());
      best = report.score;
    }
    areas.push_back(page(area, report));
  }
  const Verdict verdict = verdictOf(openBefore_, d.open(), d.doubts(), chosen);
  return json{{"poll", poll.index},      {"threshold", threshold}, {"chosen", chosen},
              {"verdict", verdict.word}, {"why", verdict.detail},  {"areas", std::move(areas)}};
}

json Collector::page(const Area& area, const Report& report) {
  const Node& root = *area.tree;
  const std::vector<const Node*> nodes = root.all();
  // The page's frame, or without one the box around every frame in it.
  std::optional<Rect> extent = root.frame;
  if (!extent) {
    double x1 = 0, y1 = 0;
    for (const Node* n : nodes) {
      if (!n->frame) continue;
      x1 = std::max(x1, n->frame->maxX());
      y1 = std::max(y1, n->frame->maxY());
    }
    extent = Rect{0, 0, std::max(x1, 1.0), std::max(y1, 1.0)};
  }
  const double x0 = extent->minX(), y0 = extent->minY();
  std::unordered_map<int64_t, const Node*> byRef;
  for (const Node* n : nodes) byRef[n->ref] = n;
  const auto frameOf = [&](const Node* n) { return n && n->frame ? box(*n->frame, x0, y0) : json(nullptr); };

  size_t undrawn = 0;
  const Node* bar = controlsBar(nodes, root.frame);
  const TileTrace trace = traceTiles(root, nodes, bar, settings_);
  json candidates = json::array();
  for (const auto& [list, kind] : {std::pair{&trace.statics, "text"}, std::pair{&trace.marked, "class"}}) {
    for (const Candidate& c : *list) {
      candidates.push_back(json::array({c.name, c.isSelf ? 1 : 0, kind, frameOf(c.node)}));
    }
  }
  json strategies = json::array();
  for (const auto& [name, tiles] : trace.strategies) {
    json list = json::array();
    for (const Tile& tile : tiles) {
      json frames = json::array();
      for (int64_t ref : tile.refs) {
        const auto found = byRef.find(ref);
        frames.push_back(frameOf(found == byRef.end() ? nullptr : found->second));
      }
      list.push_back(json::array({tile.name, tile.isSelf ? 1 : 0, tile.refs, std::move(frames)}));
    }
    strategies.push_back(json{{"name", name}, {"tiles", std::move(list)}});
  }
  return json{{"app", area.app},
              {"url", root.url},
              {"title", root.title},
              {"size", json::array({rounded(extent->w()), rounded(extent->h())})},
              {"runs", drawings_.page(root, nodes, x0, y0, undrawn)},
              {"undrawn", undrawn},
              {"score", report.score},
              {"signals", report.signals},
              {"code", report.code ? json(*report.code) : json(nullptr)},
              {"strategy", report.strategy},
              {"counts", report.counts},
              {"bar", bar ? json{{"ref", bar->ref}, {"frame", frameOf(bar)}} : json(nullptr)},
              {"candidates", std::move(candidates)},
              {"strategies", std::move(strategies)}};
}

}  // namespace voxtrail::viewer
