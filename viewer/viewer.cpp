// The viewer: watches the replay poll by poll, keeps a summary of each poll and a
// simplified drawing of every page a discovery analysed, and writes them into the page.

#include "viewer/viewer.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "analysis/names.h"
#include "analysis/report.h"
#include "detection/detector.h"
#include "shared/log.h"
#include "viewer/page.h"
#include "watcher/options.h"
#include "watcher/replay.h"

namespace voxtrail::viewer {
namespace {

using nlohmann::json;

// ---- Streams whose bytes land in a string, so that the events and notes of each poll can
// be taken as the detector and the log write them.

ssize_t append(void* cookie, const char* bytes, size_t size) {
  static_cast<std::string*>(cookie)->append(bytes, size);
  return static_cast<ssize_t>(size);
}

std::FILE* stringStream(std::string& sink) {
  cookie_io_functions_t io{};
  io.write = append;
  std::FILE* file = fopencookie(&sink, "w", io);
  if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

struct Closer {
  void operator()(std::FILE* file) const {
    if (file) std::fclose(file);
  }
};
using Stream = std::unique_ptr<std::FILE, Closer>;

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

// ---- What is drawn of a page.

// At most `limit` bytes of `text`, cut at a character boundary, with an ellipsis when cut.
std::string shortText(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\u2026";
}

int rounded(double value) {
  return static_cast<int>(std::lround(value));
}

// The rectangle relative to the page's origin, in whole points.
json box(const Rect& r, double x0, double y0) {
  return json::array({rounded(r.minX() - x0), rounded(r.minY() - y0), rounded(r.w()), rounded(r.h())});
}

bool labelled(const Node& node) {
  return node.role == "AXStaticText" || node.role == "AXHeading" || node.role == "AXLink" ||
         node.role == "AXTextField" || isControlRole(node.role);
}

// Distinct values, numbered in order of first use.
class Table {
 public:
  int id(const std::string& value) {
    const auto [entry, added] = ids_.emplace(value, static_cast<int>(values_.size()));
    if (added) values_.push_back(value);
    return entry->second;
  }
  json list() const { return values_; }

 private:
  std::unordered_map<std::string, int> ids_;
  std::vector<std::string> values_;
};

// The drawn nodes of every page: each distinct (frame, role, label) once in one table, and a
// page as runs of table positions. Pages of one call differ in few nodes, so a page that
// repeats the one before costs a few runs.
class Drawings {
 public:
  // The runs of one page; `left` gets the number of nodes beyond the first `maxDrawn`, which
  // are not drawn, so that no page, however large, makes the report large.
  json page(const Node& root, const std::vector<const Node*>& nodes, double x0, double y0, size_t& left) {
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

  json table() const { return table_; }
  Table roles, labels;
  static constexpr size_t maxDrawn = 20000;

 private:
  std::map<std::array<int, 6>, int> ids_;
  std::vector<int> table_;
};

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
  if (!before || *before == now) return json{{"s", shortText(now, head)}, {"first", !before}};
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
  return json{{"h", (from > 0 ? "\u2026" : "") + now.substr(from, a - from)},
              {"was", shortText(std::string_view(*before).substr(a, before->size() - b - a), middle)},
              {"now", shortText(std::string_view(now).substr(a, tail - a), middle)},
              {"t", shortText(std::string_view(now).substr(tail), context)}};
}

// ---- Watching the replay.

class Collector {
 public:
  Collector(const Settings& settings, std::string& events, std::string& notes)
      : settings_(settings), events_(events), notes_(notes) {}

  void operator()(const ReplayedPoll& poll) {
    const Detector& d = *poll.detector;
    json p = json::object();
    p["at"] = poll.at;
    const std::vector<std::string> events = takeLines(events_);
    const std::vector<std::string> notes = takeLines(notes_);
    for (const std::string& line : events) followSpeaker(line);
    lastAt_ = poll.at;
    if (!events.empty()) p["e"] = events;
    if (!notes.empty()) p["n"] = notes;
    if (poll.discovery) {
      p["d"] = discoveries_.size();
      discoveries_.push_back(discovery(poll));
    }

    p["s"] = d.speaking() ? json(*d.speaking()) : json(nullptr);
    if (d.open()) p["o"] = 1;
    if (d.hidden()) p["h"] = 1;
    if (d.warming()) p["w"] = d.warming();
    if (d.doubts()) p["q"] = d.doubts();
    // A sample does nothing while the tab is hidden; one that hid it itself had read the tiles.
    if (d.hidden() && !poll.sampled) p["x"] = 1;

    json tracked = json::array();
    for (const Tracked& t : d.tracked()) tracked.push_back(json::array({t.name, t.refs}));
    if (tracked != lastTracked_) p["t"] = lastTracked_ = std::move(tracked);
    if (d.names() != lastNames_) p["m"] = lastNames_ = d.names();
    if (d.yours() != lastYours_) p["y"] = lastYours_ = d.yours();
    json call = d.call() ? json{{"code", d.call()->code ? json(*d.call()->code) : json(nullptr)},
                                {"app", d.call()->app}}
                         : json(nullptr);
    if (call != lastCall_) p["c"] = lastCall_ = std::move(call);
    json mic = d.micUsers() ? json(*d.micUsers()) : json(nullptr);
    if (mic != lastMic_) p["u"] = lastMic_ = std::move(mic);

    json marking = json::object();
    json holders = json::array();
    for (const auto& [name, holder] : d.holders())
      holders.push_back(json::array({name, holder.last, holder.moved}));
    marking["h"] = std::move(holders);
    marking["c"] = d.confirmed();
    marking["m"] = d.marker() ? json(*d.marker()) : json(nullptr);
    if (marking != lastMarking_) p["k"] = lastMarking_ = std::move(marking);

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
          t.signature
              ? signatures_.id(
                    compared(before, *t.signature).dump(-1, ' ', false, json::error_handler_t::replace))
              : -1;
      tiles.push_back(json::array({shown, flags, read ? 1 : 0}));
      signatures.emplace(t.name, t.signature);
    }
    lastSignatures_ = std::move(signatures);
    p["g"] = std::move(tiles);

    for (const std::string& name : d.names()) participant(name);
    if (d.speaking()) participant(*d.speaking());
    speaking_.push_back(d.speaking());
    openBefore_ = d.open();
    polls_.push_back(std::move(p));
  }

  // What was written after the last poll: the replay notes "started" once it knows how many
  // polls there were, and voxtrail writes that note first, so it goes first into poll 0.
  void finish() {
    const std::vector<std::string> events = takeLines(events_);
    std::vector<std::string> notes = takeLines(notes_);
    for (const std::string& line : events) followSpeaker(line);
    // The last speaker's span runs to the end of the recording.
    if (talking_) talks_.back().end = std::max(talks_.back().start, lastAt_);
    talking_ = false;
    if (polls_.empty()) return;
    if (!notes.empty()) {
      json& first = polls_.front();
      if (first.contains("n"))
        for (const json& line : first["n"]) notes.push_back(line);
      first["n"] = notes;
    }
    if (!events.empty()) {
      json& last = polls_.back();
      for (const std::string& line : events) last["e"].push_back(line);
    }
  }

  json data(const std::string& path) {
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
      lanes.push_back(json{{"name", name}, {"spans", std::move(spans)}, {"talk", talked(name)}});
    }
    // Each lane's share of all the speaking time of the call.
    int64_t total = 0;
    for (const Talk& talk : talks_) total += talk.end - talk.start;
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

  const std::vector<Talk>& talks() const { return talks_; }

 private:
  // A "speaker" event ends the span running and, when it names somebody, starts theirs.
  void followSpeaker(const std::string& line) {
    if (line.find("\"speaker\"") == std::string::npos) return;
    const json event = json::parse(line, nullptr, false);
    if (!event.is_object() || event.value("type", json()) != "speaker") return;
    const json at = event.value("at", json());
    if (!at.is_number_integer()) return;
    const int64_t when = at.get<int64_t>();
    if (talking_) talks_.back().end = std::max(talks_.back().start, when);
    talking_ = false;
    const json name = event.value("name", json());
    if (name.is_string()) {
      talks_.push_back(Talk{name.get<std::string>(), when, when});
      talking_ = true;
    }
  }

  int64_t talked(const std::string& name) const {
    int64_t sum = 0;
    for (const Talk& talk : talks_)
      if (talk.name == name) sum += talk.end - talk.start;
    return sum;
  }

  void participant(const std::string& name) {
    if (known_.insert(name).second) participants_.push_back(name);
  }

  json discovery(const ReplayedPoll& poll) {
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

  json page(const Area& area, const Report& report) {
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
    const auto frameOf = [&](const Node* n) {
      return n && n->frame ? box(*n->frame, x0, y0) : json(nullptr);
    };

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

  const Settings& settings_;
  std::string& events_;
  std::string& notes_;
  bool openBefore_ = false;
  json polls_ = json::array();
  json discoveries_ = json::array();
  json lastTracked_ = json::array(), lastCall_, lastMic_, lastMarking_;
  std::vector<std::string> lastNames_;
  std::vector<int64_t> lastYours_;
  Table signatures_;
  std::map<std::string, std::optional<std::string>> lastSignatures_;
  Drawings drawings_;
  std::vector<std::optional<std::string>> speaking_;
  std::vector<std::string> participants_;
  std::set<std::string> known_;
  std::vector<Talk> talks_;
  bool talking_ = false;  // the last span is still running
  int64_t lastAt_ = 0;
};

// The viewer's valued options.
const std::vector<std::string_view>& viewerOptions() {
  static const std::vector<std::string_view> names = {"--ignore", "--strategy", "--probe-class", "-o",
                                                      "--csv"};
  return names;
}

// A UTC time as ISO 8601 with milliseconds: 2025-12-20T12:33:20.250Z.
std::string isoTime(int64_t ms) {
  const int64_t days = (ms >= 0 ? ms : ms - 86399999) / 86400000;
  const int64_t rest = ms - days * 86400000;
  // Days since 1970 to a civil date (proleptic Gregorian).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[80];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                static_cast<long long>(rest / 3600000), static_cast<long long>(rest / 60000 % 60),
                static_cast<long long>(rest / 1000 % 60), static_cast<long long>(rest % 1000));
  return text;
}

// A name as one quoted field. A spreadsheet takes a cell that begins with = + - @ (or a tab
// or carriage return, which some strip first) as a formula: such a name starts with an
// apostrophe, which shows it as text.
std::string csvField(const std::string& name) {
  std::string out = "\"";
  if (!name.empty() && std::strchr("=+-@\t\r", name.front())) out += '\'';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Whether `path` may be written: missing, or a regular file (a symbolic link, a device, a FIFO
// or a folder never is).
bool writableTarget(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
}

// Writes `bytes` into a new file of its own beside `path`, private as the recording is, and
// moves it over `path`, so that a failed write leaves no partial file and no file that was
// there before, the recording least of all, is ever written into.
bool writeWhole(const std::string& path, const std::string& bytes) {
  if (!writableTarget(path)) return false;
  const std::filesystem::path target(path);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool written = ::fchmod(fd, 0600) == 0;
  for (size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  written = ::close(fd) == 0 && written;
  if (!written || !writableTarget(path) || std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string talkCsv(const std::vector<Talk>& talks) {
  std::string out = "name,start,end,seconds\r\n";
  for (const Talk& talk : talks) {
    const int64_t ms = talk.end - talk.start;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    out += csvField(talk.name) + "," + isoTime(talk.start) + "," + isoTime(talk.end) + "," + seconds + "\r\n";
  }
  return out;
}

std::optional<Arguments> readArguments(const std::vector<std::string>& arguments) {
  static const std::set<std::string, std::less<>> valued(viewerOptions().begin(), viewerOptions().end());
  std::vector<std::string> recordings;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (valued.count(a)) {
      ++i;  // its value, whatever it looks like
    } else if (a.size() > 1 && a[0] == '-') {
      return std::nullopt;
    } else {
      recordings.push_back(a);
    }
  }
  if (recordings.size() != 1) return std::nullopt;
  Arguments out;
  out.recording = recordings.front();
  out.output = option(arguments, "-o").value_or(out.recording + ".html");
  out.csv = option(arguments, "--csv");
  out.settings = readSettings(arguments);
  return out;
}

int render(const simdjson::padded_string& bytes, const std::string& path, const Settings& settings,
           std::string& html, std::FILE* err, std::vector<Talk>* talks) {
  std::string events, notes;
  const Stream out(stringStream(events));
  const Stream debug(stringStream(notes));
  if (!out || !debug) return 2;
  Collector collector(settings, events, notes);
  int status = 0;
  {
    Log log(std::nullopt, true, debug.get());
    status = replayObserved(bytes, path, settings, log, out.get(), err,
                            [&collector](const ReplayedPoll& poll) { collector(poll); });
  }
  if (status != 0) return status;
  collector.finish();
  if (talks) *talks = collector.talks();
  writePage(collector.data(path), std::filesystem::path(path).filename().string(), html);
  return 0;
}

int run(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
  const Info info =
      arguments.size() == 2 && arguments[1] == "-h" ? Info::help : infoRequest(arguments, viewerOptions());
  if (info == Info::help) {
    std::fwrite(help.data(), 1, help.size(), out);
    return std::fflush(out) == 0 ? 0 : 1;
  }
  if (info == Info::version) {
    std::fprintf(out, "voxtrail-inspect %.*s\n", static_cast<int>(version().size()), version().data());
    return std::fflush(out) == 0 ? 0 : 1;
  }
  const std::optional<Arguments> args = readArguments(arguments);
  if (!args) {
    std::fputs(usage.data(), err);
    return 2;
  }
  if (args->settings.only && !knownStrategy(*args->settings.only)) {
    std::fputs("voxtrail-inspect: --strategy takes class, layout, labels or repeated\n", err);
    std::fputs(usage.data(), err);
    return 2;
  }
  compilePersonLabels();
  simdjson::padded_string bytes;
  if (simdjson::padded_string::load(args->recording).get(bytes) != simdjson::SUCCESS) {
    notASnapshot(args->recording, err);
    return 2;
  }
  // The page must never take the recording's place.
  std::error_code same;
  if (std::filesystem::equivalent(args->recording, args->output, same) ||
      (args->csv && std::filesystem::equivalent(args->recording, *args->csv, same))) {
    std::fprintf(err, "voxtrail-inspect: the report would replace the recording %s\n",
                 args->recording.c_str());
    return 2;
  }
  if (args->csv &&
      (*args->csv == args->output || std::filesystem::equivalent(args->output, *args->csv, same))) {
    std::fprintf(err, "voxtrail-inspect: the page and the spans would be the same file %s\n",
                 args->csv->c_str());
    return 2;
  }
  // Told before the replay, which may be long: only a regular file or none is written over.
  for (const std::optional<std::string>& target : {std::optional<std::string>(args->output), args->csv}) {
    if (target && !writableTarget(*target)) {
      std::fprintf(err, "voxtrail-inspect: cannot write %s\n", target->c_str());
      return 2;
    }
  }
  std::string html;
  std::vector<Talk> talks;
  const int status = render(bytes, args->recording, args->settings, html, err, &talks);
  if (status != 0) return status;

  if (!writeWhole(args->output, html)) {
    std::fprintf(err, "voxtrail-inspect: cannot write %s\n", args->output.c_str());
    return 2;
  }
  std::fprintf(err, "voxtrail-inspect: report in %s\n", args->output.c_str());
  if (args->csv) {
    if (!writeWhole(*args->csv, talkCsv(talks))) {
      std::fprintf(err, "voxtrail-inspect: cannot write %s\n", args->csv->c_str());
      return 2;
    }
    std::fprintf(err, "voxtrail-inspect: speaking spans in %s\n", args->csv->c_str());
  }
  return 0;
}

}  // namespace voxtrail::viewer
