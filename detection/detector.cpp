#include "detection/detector.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "analysis/report.h"
#include "capture/text.h"
#include "shared/output.h"

namespace voxtrail {

namespace {

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Compares participant names as people expect them listed: case ignored, accents kept
// and placed with their base letters, in the order of the current locale. The C locale
// maps to ICU's en_US_POSIX, whose collation is plain code-point order with the cases
// apart, so it falls back to the root collation.
const icu::Collator* nameCollator() {
  static const std::unique_ptr<icu::Collator> collator = [] {
    icu::Locale locale = icu::Locale::getDefault();
    if (std::strcmp(locale.getVariant(), "POSIX") == 0) locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) made.reset();
    if (made) made->setStrength(icu::Collator::SECONDARY);
    return made;
  }();
  return collator.get();
}

void sortNames(std::vector<std::string>& names) {
  const icu::Collator* collator = nameCollator();
  if (!collator) return;  // no collation data: keep tile order rather than guess
  std::stable_sort(names.begin(), names.end(), [collator](const std::string& a, const std::string& b) {
    UErrorCode status = U_ZERO_ERROR;
    return collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                 icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
                                 status) == UCOL_LESS;
  });
}

struct Analysed {
  const Area* area;
  Report report;
};

// The highest score among the pairs that reach `threshold`; ties go to the earlier pair.
const Analysed* best(const std::vector<Analysed>& pairs, std::optional<int> threshold) {
  const Analysed* found = nullptr;
  for (const Analysed& pair : pairs) {
    if (threshold && pair.report.score < *threshold) continue;
    if (!found || pair.report.score > found->report.score) found = &pair;
  }
  return found;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

Detector::Detector(const Settings& settings, Log& log, std::FILE* out)
    : settings_(settings), log_(log), out_(out) {}

void Detector::mic(const std::vector<std::string>& names, int64_t at) {
  if (micUsers_ && *micUsers_ == names) return;
  micUsers_ = names;
  emit({{"type", "mic"}, {"apps", names}}, out_);
  log_.note("mic apps", names.empty() ? std::string("none") : joined(names, ", "), at);
}

void Detector::discover(const std::vector<Area>& areas,
                        const std::optional<std::vector<std::string>>& meetTabs, int64_t at) {
  // What is in front, for the log.
  std::set<std::string> apps;
  for (const Area& area : areas) apps.insert(area.app);
  std::string tabs;
  if (meetTabs && !meetTabs->empty()) tabs = ", a tab titled Meet in " + joined(*meetTabs, ", ");
  std::string front = areas.empty()
                          ? std::string("0 in front")
                          : std::to_string(areas.size()) + " in front (" +
                                joined(std::vector<std::string>(apps.begin(), apps.end()), ", ") + ")";
  log_.note("meet tabs", front + tabs, at);

  std::vector<Analysed> pairs;
  pairs.reserve(areas.size());
  for (const Area& area : areas) {
    pairs.push_back({&area, area.tree ? analyse(*area.tree, settings_) : Report{}});
  }

  const int threshold = open_ ? stayScore : openScore;
  const Analysed* chosen = best(pairs, threshold);
  const Analysed* shown = chosen ? chosen : best(pairs, std::nullopt);

  std::string scoreText = "no Meet tab";
  if (shown) {
    scoreText =
        "score " + std::to_string(shown->report.score) + ": " +
        (shown->report.signals.empty() ? std::string("nothing") : joined(shown->report.signals, ", "));
  }

  // A call whose page is gone but whose browser still uses the microphone goes on
  // behind another tab, unless the call's page is in front and merely not recognised.
  if (!chosen && open_ && call_ && micUsers_ && contains(*micUsers_, call_->app) &&
      (!meetTabs || contains(*meetTabs, call_->app))) {
    bool inFront = false;
    if (call_->code) {
      for (const Area& area : areas) {
        if (!area.tree) continue;
        std::optional<std::string> code = meetingCode(area.tree->url);
        if (code && *code == *call_->code) {
          inFront = true;
          break;
        }
      }
    }
    if (!inFront) {
      doubts_ = 0;
      log_.note("in call",
                "yes, its tab is not in front and " + call_->app + " uses a microphone (" + scoreText + ")",
                at);
      setHidden(true, at, "not in front");
      return;
    }
  }

  std::vector<const Tile*> others;
  std::vector<const Tile*> own;
  if (chosen) {
    for (const Tile& tile : chosen->report.tiles) (tile.isSelf ? own : others).push_back(&tile);
  }

  // One doubtful discovery is not enough to change what is reported.
  if (open_ && (!chosen || (others.empty() && !names_.empty()))) {
    ++doubts_;
    if (doubts_ == 1) {
      log_.note("in call", "unsure, looking again (" + scoreText + ")", at);
      if (!chosen) setHidden(true, at, "not found");
      return;
    }
  }

  doubts_ = 0;
  log_.note("in call", (chosen ? "yes, " : "no, ") + scoreText, at);
  setHidden(false, at, "");

  if (chosen) {
    const Report& report = chosen->report;
    std::vector<std::string> otherNames;
    otherNames.reserve(others.size());
    for (const Tile* tile : others) otherNames.push_back(tile->name);
    log_.note("tiles",
              report.strategy + ": " + std::to_string(report.tiles.size()) + " tiles, " +
                  std::to_string(others.size()) + " names (" + joined(report.counts, ", ") + ")",
              joined(otherNames, ", "), at);
    call_ = Call{report.code, chosen->area->app};
  } else {
    call_.reset();
    holders_.clear();
    confirmed_.clear();
    marker_.reset();
  }

  // The captions the page shows, and whom they may name.
  const std::optional<int64_t> captions = chosen ? chosen->report.captions : std::nullopt;
  if (captions != captions_) {
    forgetCaptions();
    captions_ = captions;
  }
  participants_.clear();
  ownNames_.clear();
  if (!settings_.ignore.empty()) ownNames_.insert(settings_.ignore);
  for (const Tile* tile : own) ownNames_.insert(lowercased(tile->name));
  for (const Tile* tile : others) participants_.emplace(lowercased(tile->name), tile->name);
  if (chosen) {
    for (const std::string& name : chosen->report.listed) participants_.emplace(lowercased(name), name);
  }

  // A page may show any number of tiles: names and earlier tiles are found by hash.
  std::vector<std::string> names;
  std::unordered_set<std::string_view> named;
  for (const Tile* tile : others) {
    if (named.insert(tile->name).second) names.push_back(tile->name);
  }
  sortNames(names);
  const bool found = chosen != nullptr;
  if (found != open_ || names != names_) {
    open_ = found;
    names_ = std::move(names);
    emit({{"type", "meet"}, {"open", open_}, {"names", names_}}, out_);
  }

  yours_.clear();
  for (const Tile* tile : own) yours_.insert(yours_.end(), tile->refs.begin(), tile->refs.end());

  // The first followed tile of each name, as a search from the front would find it.
  std::unordered_map<std::string_view, const Tracked*> before;
  before.reserve(tracked_.size());
  for (const Tracked& old : tracked_) before.try_emplace(old.name, &old);
  std::vector<Tracked> tracked;
  tracked.reserve(others.size());
  for (const Tile* tile : others) {
    Tracked entry{tile->name, tile->refs, std::nullopt, {}, {}, tile->place};
    const auto earlier = before.find(tile->name);
    if (earlier != before.end()) {
      const Tracked* previous = earlier->second;
      entry.signature = previous->signature;
      entry.changes = previous->changes;
      entry.frames = previous->frames;
    }
    tracked.push_back(std::move(entry));
  }
  tracked_ = std::move(tracked);
}

void Detector::setHidden(bool hidden, int64_t at, const std::string& why) {
  if (hidden_ == hidden) return;
  hidden_ = hidden;
  warming_ = hidden ? 0 : window;
  for (Tracked& entry : tracked_) {
    entry.signature.reset();
    entry.changes.clear();
    entry.frames.clear();
  }
  forgetCaptions();
  emit({{"type", "view"}, {"hidden", hidden}, {"at", at}}, out_);
  log_.note(
      "view",
      hidden ? "the call's tab is hidden (" + why + "): the speaker stands" : "the call's tab is in front",
      at);
}

}  // namespace voxtrail
