#include "capture/discovery.h"

#include <algorithm>
#include <unordered_map>

#include "shared/settings.h"

namespace voxtrail {
namespace {

const std::string* textOf(const std::optional<platform::Value>& value) {
  return value ? std::get_if<std::string>(&*value) : nullptr;
}

}  // namespace

std::optional<std::string> appPath(platform::ProcessPaths& paths, int pid) {
  const std::optional<std::string> path = paths.applicationPath(pid);
  if (!path) return std::nullopt;
  // The cut of the system's rule falls before ASCII, which repair never touches: cutting the
  // bytes and then repairing them is the same as repairing the whole path first.
  return repairedUtf8(*path);
}

std::string appName(platform::ProcessPaths& paths, const std::string& path) {
  const std::string shown = repairedUtf8(paths.displayName(path));
  std::string name;
  name.reserve(shown.size());
  for (size_t at = 0; at < shown.size();) {
    const size_t found = shown.find(".app", at);
    if (found == std::string::npos) {
      name.append(shown, at, std::string::npos);
      break;
    }
    name.append(shown, at, found - at);
    at = found + 4;
  }
  return name;
}

std::string Discovery::browserName(std::string_view bundleIdentifier,
                                   const platform::RunningApplication& app) {
  if (std::optional<std::string> path = appPath(sources_.paths, app.pid))
    return appName(sources_.paths, *path);
  if (app.localizedName) return repairedUtf8(*app.localizedName);
  return std::string(bundleIdentifier);
}

void Discovery::collectWebAreas(const platform::Element& element, int depth,
                                std::vector<platform::Element>& into, bool& meetTab) {
  visited_.clear();
  search(element, depth, into, meetTab);
  visited_.clear();  // the handles are not kept alive past the search
}

void Discovery::search(const platform::Element& element, int depth, std::vector<platform::Element>& into,
                       bool& meetTab) {
  if (depth > maxDepth || !element.valid()) return;
  // A window holds far fewer elements than this; a service that claims more is searched only
  // as far as the bound, in the time the look has.
  if (visited_.size() >= searchLimit || (searchUntil_ && clock_() >= *searchUntil_)) return;
  // A tree lists each element once; a service that lists one twice (or under itself) would
  // otherwise have it searched once per path to it.
  if (!visited_.insert(element).second) return;
  const std::optional<platform::Value> role = reader_.value(element, "AXRole");
  if (const std::string* text = textOf(role)) {
    if (*text == "AXWebArea") {
      const std::optional<platform::Value> address = reader_.value(element, "AXURL");
      const auto* url = address ? std::get_if<platform::Url>(&*address) : nullptr;
      if (url && url->host == meetHost) into.push_back(element);
      return;
    }
    if (*text == "AXRadioButton" || *text == "AXTab") {
      const std::optional<platform::Value> read = reader_.value(element, "AXTitle");
      const std::string* title = textOf(read);
      if (title && title->find("Meet") != std::string::npos) meetTab = true;
    }
  }
  for (const platform::Element& child : reader_.children(element)) search(child, depth + 1, into, meetTab);
}

std::vector<platform::Element> Discovery::webAreas(const platform::Element& app, bool& meetTab) {
  std::vector<platform::Element> areas;
  // The windows and every level searched below them, announced so they can be fetched at once.
  static constexpr std::string_view searched[] = {"AXWindows", "AXRole", "AXTitle", "AXChildren"};
  sources_.accessibility.prefetch(app, maxDepth + 1, searched);
  const std::optional<platform::Value> windows = reader_.value(app, "AXWindows");
  const auto* list = windows ? std::get_if<platform::ElementList>(&*windows) : nullptr;
  if (!list) return areas;
  visited_.clear();
  for (const platform::Element& shown : *list) search(shown, 0, areas, meetTab);
  visited_.clear();
  return areas;
}

Look Discovery::look() {
  Look look;
  struct Running {
    std::string_view bundle;
    platform::RunningApplication app;
  };
  std::vector<Running> all;
  for (std::string_view bundle : browsers)
    for (platform::RunningApplication& running : sources_.applications.running(bundle))
      all.push_back({bundle, std::move(running)});
  // The browser the last look did not reach goes first.
  size_t first = 0;
  for (size_t i = 0; resumeAt_ && i < all.size(); ++i)
    if (all[i].app.pid == *resumeAt_) first = i;
  resumeAt_.reset();

  const Clock::time_point start = clock_();
  size_t nodesLeft = lookNodes;
  size_t visited = 0;
  std::unordered_map<int, size_t> cursors;  // where each browser's pages go on next time
  std::unordered_map<int64_t, Page> pages;  // the pages of this look
  for (size_t k = 0; k < all.size(); ++k) {
    const Running& running = all[(first + k) % all.size()];
    // Every browser gets its turn in every look but when the look is spent: then the next
    // look begins with the first browser this one did not reach.
    if (visited > 0 && (clock_() >= start + lookLimit || nodesLeft == 0 || visited >= lookApplications)) {
      resumeAt_ = running.app.pid;
      for (size_t rest = k; rest < all.size(); ++rest) {
        const int pid = all[(first + rest) % all.size()].app.pid;
        if (const auto kept = cursors_.find(pid); kept != cursors_.end()) cursors.insert(*kept);
      }
      break;
    }
    const std::optional<platform::Element> app = sources_.accessibility.application(running.app.pid);
    if (!app) continue;
    ++visited;
    // What one browser may take: its own slowness costs its own pages, not another's.
    const Clock::time_point own = clock_() + browserLimit;
    searchUntil_ = own;
    reader_.enableWebAccessibility(*app);
    bool meetTab = false;
    const std::vector<platform::Element> areas = webAreas(*app, meetTab);
    const std::string name = browserName(running.bundle, running.app);
    if (meetTab && std::find(look.meetTabs.begin(), look.meetTabs.end(), name) == look.meetTabs.end()) {
      look.meetTabs.push_back(name);
    }
    // One page of each browser at least; more while the look has time and room. A browser
    // with more pages than that shows the others at its next looks, from where it stopped.
    const auto resumed = cursors_.find(running.app.pid);
    const size_t from = resumed != cursors_.end() && resumed->second < areas.size() ? resumed->second : 0;
    for (size_t i = 0; i < areas.size(); ++i) {
      const size_t a = (from + i) % areas.size();
      if (i > 0 && (clock_() >= start + lookBudget || nodesLeft == 0)) {
        cursors[running.app.pid] = a;
        break;
      }
      const size_t room = std::min(nodesLeft, pageNodes);
      reader_.bound(Reader::Bound{own, room, clock_});
      const int64_t ref = reader_.elements().ref(areas[a]);
      Page page;
      if (const auto known = pages_.find(ref); known != pages_.end()) page = std::move(known->second);
      std::shared_ptr<Node> tree(reader_.capturePage(
          areas[a], maxDepth, follow_.empty() ? nullptr : page.last.get(), follow_, page.turns));
      nodesLeft -= room - reader_.nodesLeft();
      if (!tree) continue;
      page.last = tree;
      pages[ref] = std::move(page);
      look.areas.push_back(Area{name, std::move(tree)});
    }
    reader_.bound(std::nullopt);
  }
  searchUntil_.reset();
  cursors_ = std::move(cursors);
  pages_ = std::move(pages);
  return look;
}

bool Discovery::callInFront(const std::optional<std::string>& code, const std::string& app) {
  for (std::string_view bundle : browsers) {
    for (const platform::RunningApplication& running : sources_.applications.running(bundle)) {
      if (browserName(bundle, running) != app) continue;
      const std::optional<platform::Element> element = sources_.accessibility.application(running.pid);
      if (!element) continue;
      bool meetTab = false;
      for (const platform::Element& area : webAreas(*element, meetTab)) {
        if (!code) return true;
        const std::optional<platform::Value> address = reader_.value(area, "AXURL");
        const auto* url = address ? std::get_if<platform::Url>(&*address) : nullptr;
        const std::optional<std::string> found =
            meetingCode_ ? meetingCode_(url ? repairedUtf8(url->absolute) : std::string()) : std::nullopt;
        if (found && *found == *code) return true;
      }
    }
  }
  return false;
}

}  // namespace voxtrail
