#include "capture/discovery.h"

#include <algorithm>

#include "watcher/settings.h"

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
  const auto* list = windows ? std::get_if<platform::Elements>(&*windows) : nullptr;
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
  // Where the last look stopped comes first: that browser from that page on, then the others
  // in their order, and that browser's first pages last.
  size_t first = 0;
  size_t firstPage = 0;
  for (size_t i = 0; resumeAt_ && i < all.size(); ++i) {
    if (all[i].app.pid != resumeAt_->pid) continue;
    first = i;
    firstPage = resumeAt_->page;
  }
  resumeAt_.reset();

  const Clock::time_point start = clock_();
  const Clock::time_point until = start + lookBudget;
  searchUntil_ = start + lookLimit;
  reader_.bound(Reader::Bound{start + lookLimit, lookNodes, clock_});
  // Once one browser was searched and one page captured (the progress every look makes),
  // nothing more is begun past the bound.
  bool searched = false;
  bool tookPage = false;
  const auto spent = [&] { return clock_() >= until || reader_.spent(); };
  std::vector<platform::Element> wrapped;  // the first browser's pages before where it resumed
  std::string wrappedName;
  const auto take = [&](const std::vector<platform::Element>& pages, size_t from, size_t to,
                        const std::string& name, int pid) {
    for (size_t a = from; a < to; ++a) {
      if (tookPage && spent()) {
        resumeAt_ = Resume{pid, a};
        return false;
      }
      tookPage = true;
      if (std::unique_ptr<Node> tree = reader_.capture(pages[a], maxDepth)) {
        look.areas.push_back(Area{name, std::shared_ptr<Node>(std::move(tree))});
      }
    }
    return true;
  };
  bool stopped = false;
  for (size_t k = 0; k < all.size() && !stopped; ++k) {
    const Running& running = all[(first + k) % all.size()];
    if (searched && spent()) {
      resumeAt_ = Resume{running.app.pid, 0};
      stopped = true;
      break;
    }
    const std::optional<platform::Element> app = sources_.accessibility.application(running.app.pid);
    if (!app) continue;
    reader_.enableWebAccessibility(*app);
    bool meetTab = false;
    std::vector<platform::Element> areas = webAreas(*app, meetTab);
    searched = true;
    const std::string name = browserName(running.bundle, running.app);
    if (meetTab && std::find(look.meetTabs.begin(), look.meetTabs.end(), name) == look.meetTabs.end()) {
      look.meetTabs.push_back(name);
    }
    const size_t from = k == 0 ? std::min(firstPage, areas.size()) : 0;
    stopped = !take(areas, from, areas.size(), name, running.app.pid);
    if (k == 0) {
      wrapped.assign(areas.begin(), areas.begin() + static_cast<ptrdiff_t>(from));
      wrappedName = name;
    }
  }
  if (!stopped && !wrapped.empty()) take(wrapped, 0, wrapped.size(), wrappedName, all[first].app.pid);
  reader_.bound(std::nullopt);
  searchUntil_.reset();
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
