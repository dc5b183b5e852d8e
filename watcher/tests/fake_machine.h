#pragma once
// A machine of in-memory services and a clock that moves only when told, for the recording
// and live modes: browsers whose pages are node trees planted as accessibility elements.

#include <string>
#include <vector>

#include "capture/node.h"
#include "platform/memory/processes.h"
#include "platform/memory/scripted_accessibility.h"
#include "watcher/system_access.h"

namespace voxtrail::doubles {

using platform::memory::MemoryApplications;
using platform::memory::MemoryAudio;
using platform::memory::MemoryPaths;
using platform::memory::ScriptedAccessibility;

class FakePollClock final : public PollClock {
 public:
  int64_t start = 1'700'000'000'000;
  double seconds = 0;  // since the start
  double work = 0;     // added by every reading of the time stamp: the cost of a poll
  std::vector<double> sleeps;

  int64_t milliseconds() override {
    const int64_t at = start + static_cast<int64_t>(seconds * 1000 + 0.5);
    seconds += work;
    return at;
  }
  double elapsed() override { return seconds; }
  void sleep(double span) override {
    sleeps.push_back(span);
    seconds += span;
  }
};

class FakeMachine {
 public:
  ScriptedAccessibility service;
  MemoryApplications applications;
  MemoryPaths paths;
  MemoryAudio audio;
  Elements elements;
  Machine machine{Sources{service, applications, paths, audio}, elements, std::nullopt};

  // The elements of a node tree; returns the top one.
  int plant(const Node& node) {
    const int id = service.element(node.role);
    if (!node.subrole.empty()) service.set(id, "AXSubrole", node.subrole);
    if (!node.classes.empty()) service.set(id, "AXDOMClassList", node.classes);
    if (!node.domId.empty()) service.set(id, "AXDOMIdentifier", node.domId);
    if (!node.title.empty()) service.set(id, "AXTitle", node.title);
    if (!node.value.empty()) service.set(id, "AXValue", node.value);
    if (!node.desc.empty()) service.set(id, "AXDescription", node.desc);
    if (node.frame) {
      service.set(id, "AXPosition", platform::Point{node.frame->x, node.frame->y});
      service.set(id, "AXSize", platform::Size{node.frame->width, node.frame->height});
    }
    if (!node.url.empty()) service.set(id, "AXURL", platform::Url{node.url, hostOf(node.url)});
    std::vector<int> children;
    for (const auto& child : node.children()) children.push_back(plant(*child));
    if (!children.empty()) service.setChildren(id, children);
    return id;
  }

  // A running browser process whose one window shows `page` (an element) in front, below a tab.
  void browser(const std::string& bundle, int pid, const std::string& executable, int page,
               const std::string& tabTitle = "Meet - call") {
    const int tab = service.element("AXRadioButton");
    service.set(tab, "AXTitle", tabTitle);
    const int window = service.element("AXWindow", {service.element("AXTabGroup", {tab}), page});
    const int app = service.element("AXApplication");
    service.set(app, "AXWindows", platform::ElementList{service.handle(window)});
    service.memory.setApplication(pid, app);
    applications.byBundle[bundle].push_back({pid, std::nullopt});
    paths.executables[pid] = executable;
  }

  static std::string hostOf(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    const size_t start = scheme + 3, end = url.find('/', start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
};

}  // namespace voxtrail::doubles
