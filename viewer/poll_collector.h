#pragma once
// The poll collector: watches the replay poll by poll, keeps a summary of each poll and a
// simplified drawing of every page a discovery analysed, and gives them as the page's data
// (its keys in viewer/page_keys.h).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/report.h"
#include "capture/node.h"
#include "shared/settings.h"
#include "viewer/page_drawings.h"
#include "viewer/talk_spans.h"
#include "watcher/replay.h"

namespace voxtrail::viewer {

// Watches one replay (replayObserved), then gives the page's data and the speaking spans.
class Collector {
 public:
  // The replay writes its event lines into `events` and its debug notes into `notes`; each
  // poll takes what was written since the poll before.
  Collector(const Settings& settings, std::string& events, std::string& notes)
      : settings_(settings), events_(events), notes_(notes) {}

  // Called by the replay after each poll.
  void operator()(const ReplayedPoll& poll);

  // What was written after the last poll: the replay notes "started" once it knows how many
  // polls there were, and voxtrail writes that note first, so it goes first into poll 0.
  void finish();

  // The page's data for the recording at `path`; once, after finish().
  nlohmann::json data(const std::string& path);

  const std::vector<Talk>& talks() const { return spans_.talks(); }

 private:
  void participant(const std::string& name);
  nlohmann::json discovery(const ReplayedPoll& poll);
  nlohmann::json page(const Area& area, const Report& report);

  const Settings& settings_;
  std::string& events_;
  std::string& notes_;
  bool openBefore_ = false;
  nlohmann::json polls_ = nlohmann::json::array();
  nlohmann::json discoveries_ = nlohmann::json::array();
  nlohmann::json lastTracked_ = nlohmann::json::array(), lastCall_, lastMic_, lastMarking_;
  std::vector<std::string> lastNames_;
  std::vector<int64_t> lastYours_;
  Table signatures_;
  std::map<std::string, std::optional<std::string>> lastSignatures_;
  Drawings drawings_;
  std::vector<std::optional<std::string>> speaking_;
  std::vector<std::string> participants_;
  std::set<std::string> known_;
  TalkSpans spans_;
};

}  // namespace voxtrail::viewer
