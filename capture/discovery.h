#pragma once
// Browser and call discovery: the call pages in front in the supported browsers, captured
// as node trees, and the browsers that hold a Meet tab at all.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "capture/elements.h"
#include "capture/node.h"
#include "capture/reader.h"
#include "platform/accessibility.h"
#include "platform/audio_processes.h"
#include "platform/process_paths.h"
#include "platform/running_applications.h"

namespace voxtrail {

// The platform services capture reads from.
struct Sources {
  platform::Accessibility& accessibility;
  platform::RunningApplications& applications;
  platform::ProcessPaths& paths;
  platform::AudioProcesses& audio;
};

// One look at the browsers.
struct Look {
  std::vector<Area> areas;            // the call pages in front, in the order found
  std::vector<std::string> meetTabs;  // browsers with a Meet tab, each once, first seen first
};

// The path of the application a process belongs to (its bundle, or on Linux its desktop entry),
// ill-formed UTF-8 replaced; absent for a process of none.
std::optional<std::string> appPath(platform::ProcessPaths& paths, int pid);

// The display name of an application path, with every ".app" taken out.
std::string appName(platform::ProcessPaths& paths, const std::string& path);

// The meeting code of a page address, if it is a call page's.
using MeetingCodeOf = std::function<std::optional<std::string>(std::string_view address)>;

class Discovery {
 public:
  Discovery(Sources sources, Elements& elements, MeetingCodeOf meetingCode)
      : sources_(sources), reader_(sources.accessibility, elements), meetingCode_(std::move(meetingCode)) {}

  using Clock = std::chrono::steady_clock;

  // Every supported browser, searched and its call pages captured, within bounds of its own,
  // so that a browser with a great many pages, or a huge or slow one, cannot hold the live
  // loop nor hide the pages of another: each browser is searched and one of its pages
  // captured, within `browserLimit` for that browser and `pageNodes` elements for the page;
  // further pages only while the look is within `lookBudget` and `lookNodes` elements in all.
  // No further browser is begun once the look has taken `lookLimit` or its elements (it comes
  // first next time). What was read stands; a browser's pages not captured come first at its
  // next look.
  Look look();

  static constexpr auto lookBudget = std::chrono::milliseconds(500);
  static constexpr auto lookLimit = std::chrono::milliseconds(3000);
  static constexpr auto browserLimit = std::chrono::milliseconds(2500);
  static constexpr size_t lookNodes = 200000;
  static constexpr size_t pageNodes = 50000;
  static constexpr size_t lookApplications = 32;
  static constexpr size_t searchLimit = 50000;  // elements met in one search of a browser's windows

  // The elements the watch follows (a call's tiles); a look reads a long list that holds none
  // of them in part, keeping the rest as the last look read it (`Reader::capturePage`). None
  // (the default) has every look read every page whole.
  void follow(std::unordered_set<int64_t> refs) { follow_ = std::move(refs); }

  // The clock the bounds of a look are measured with (tests pass their own).
  void setClock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

  // Appends to `into` the call-page web areas of the subtree of `element` (never entering a web
  // area) and sets `meetTab` when a tab titled with "Meet" is met. Levels past maxDepth are not
  // searched; an element met a second time in one search is not searched again. Each call is a
  // search of its own.
  void collectWebAreas(const platform::Element& element, int depth, std::vector<platform::Element>& into,
                       bool& meetTab);

  // Whether the browser named `app` shows a call page in front of one of its windows, with
  // this meeting code (any call page when `code` is absent).
  bool callInFront(const std::optional<std::string>& code, const std::string& app);

  // The name of a running browser: its bundle's display name, else its localised name, else
  // the bundle identifier it was found by.
  std::string browserName(std::string_view bundleIdentifier, const platform::RunningApplication& app);

  Reader& reader() { return reader_; }

 private:
  // The call-page web areas in the windows of one application.
  std::vector<platform::Element> webAreas(const platform::Element& app, bool& meetTab);
  // collectWebAreas within the search under way, which skips elements already met.
  void search(const platform::Element& element, int depth, std::vector<platform::Element>& into,
              bool& meetTab);

  Sources sources_;
  Reader reader_;
  MeetingCodeOf meetingCode_;
  std::unordered_set<platform::Element> visited_;  // of the search under way
  std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
  // Where the last look stopped: the browser it did not reach, and for each browser the page
  // its next look begins with.
  std::optional<int> resumeAt_;
  std::unordered_map<int, size_t> cursors_;
  std::optional<Clock::time_point> searchUntil_;  // while a browser is searched in a look
  std::unordered_set<int64_t> follow_;
  // Each page as the last look captured it, by its element's number, with where the turns of
  // its long lists go on.
  struct Page {
    std::shared_ptr<const Node> last;
    std::unordered_map<int64_t, size_t> turns;
  };
  std::unordered_map<int64_t, Page> pages_;
};

}  // namespace voxtrail
