#include "capture/discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory/processes.h"
#include "platform/memory/scripted_accessibility.h"
#include "shared/settings.h"

namespace voxtrail {
namespace {

using platform::memory::MemoryApplications;
using platform::memory::MemoryAudio;
using platform::memory::MemoryPaths;
using platform::memory::ScriptedAccessibility;

// The code of an address on the call host: its path without the slash.
std::optional<std::string> codeOf(std::string_view address) {
  constexpr std::string_view prefix = "https://meet.google.com/";
  if (address.substr(0, prefix.size()) != prefix || address.size() == prefix.size()) return std::nullopt;
  return std::string(address.substr(prefix.size()));
}

class DiscoveryTest : public testing::Test {
 protected:
  ScriptedAccessibility service;
  MemoryApplications applications;
  MemoryPaths paths;
  MemoryAudio audio;
  Elements elements;
  Discovery discovery{Sources{service, applications, paths, audio}, elements, codeOf};

  int webArea(const std::string& url, const std::string& host, const std::vector<int>& content = {}) {
    const int id = service.element("AXWebArea", content);
    service.set(id, "AXURL", platform::Url{url, host});
    return id;
  }
  int callPage(const std::string& code) {
    const int name = service.element("AXStaticText");
    service.set(name, "AXValue", std::string("Alice"));
    return webArea("https://meet.google.com/" + code, "meet.google.com",
                   {service.element("AXGroup", {name})});
  }
  int tab(const std::string& title) {
    const int id = service.element("AXRadioButton");
    service.set(id, "AXTitle", title);
    return id;
  }
  // A window: a tab strip with these tabs above the page in front.
  int window(const std::vector<int>& tabs, int page) {
    return service.element("AXWindow",
                           {service.element("AXTabGroup", tabs), service.element("AXGroup", {page})});
  }
  // A running browser process with these windows; its program lies at `executable` when given.
  int browser(const std::string& bundle, int pid, const std::vector<int>& windows,
              const std::optional<std::string>& executable = std::nullopt,
              const std::optional<std::string>& localized = std::nullopt) {
    const int app = service.element("AXApplication");
    platform::ElementList list;
    for (int w : windows) list.push_back(service.handle(w));
    service.set(app, "AXWindows", list);
    service.memory.setApplication(pid, app);
    applications.byBundle[bundle].push_back({pid, localized});
    if (executable) paths.executables[pid] = *executable;
    return app;
  }
};

constexpr const char* chromeExecutable = "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome";

TEST_F(DiscoveryTest, ACallPageInFrontIsCapturedAndItsBrowserHoldsAMeetTab) {
  const int page = callPage("abc-defg-hij");
  const int app =
      browser("com.google.Chrome", 10, {window({tab("Meet - abc-defg-hij"), tab("Meet"), tab("Mail")}, page)},
              chromeExecutable);

  const Look look = discovery.look();
  ASSERT_EQ(look.areas.size(), 1u);
  EXPECT_EQ(look.areas[0].app, "Google Chrome");
  EXPECT_EQ(look.areas[0].tree->role, "AXWebArea");
  EXPECT_EQ(look.areas[0].tree->url, "https://meet.google.com/abc-defg-hij");
  ASSERT_EQ(look.areas[0].tree->children().size(), 1u);
  EXPECT_EQ(look.areas[0].tree->children()[0]->children()[0]->value, "Alice");
  EXPECT_EQ(look.meetTabs, (std::vector<std::string>{"Google Chrome"}));
  EXPECT_TRUE(service.memory.flags().count({app, "AXManualAccessibility"}));
  EXPECT_TRUE(elements.element(look.areas[0].tree->ref)) << "the page's elements are numbered";
  // The windows' search is announced on the application, then the page's capture on the page.
  ASSERT_EQ(service.prefetches.size(), 2u);
  EXPECT_EQ(std::get<0>(service.prefetches[0]), app);
  EXPECT_EQ(std::get<1>(service.prefetches[0]), maxDepth + 1);
  EXPECT_EQ(std::get<2>(service.prefetches[0]),
            (std::vector<std::string>{"AXWindows", "AXRole", "AXTitle", "AXChildren"}));
  EXPECT_EQ(std::get<0>(service.prefetches[1]), page);
}

TEST_F(DiscoveryTest, AMeetTabBehindAnotherPageGivesOnlyTheBrowserName) {
  browser("com.google.Chrome", 10,
          {window({tab("Meet - abc"), tab("News")}, webArea("https://news.example/", "news.example"))},
          chromeExecutable);
  const Look look = discovery.look();
  EXPECT_TRUE(look.areas.empty());
  EXPECT_EQ(look.meetTabs, (std::vector<std::string>{"Google Chrome"}));
}

TEST_F(DiscoveryTest, OnlyWebAreasOnTheCallHostAreCollectedAndNeverEntered) {
  const int nested = callPage("inner");
  const std::vector<int> pages = {webArea("https://meet.google.com.evil/x", "meet.google.com.evil"),
                                  webArea("about:blank", ""),
                                  webArea("https://other.example/", "other.example", {nested}),
                                  webArea("https://MEET.google.com/x", "MEET.google.com")};
  const int win = service.element("AXWindow", pages);
  browser("com.google.Chrome", 10, {win}, chromeExecutable);
  const int meetTabInside = tab("Meet");
  service.setChildren(pages[2], {nested, meetTabInside});
  const Look look = discovery.look();
  EXPECT_TRUE(look.areas.empty());
  EXPECT_TRUE(look.meetTabs.empty()) << "the inside of a web area is not searched";
}

TEST_F(DiscoveryTest, TwoProcessesOfOneBrowserGiveTheirAreasInOrderAndTheNameOnce) {
  browser("com.google.Chrome", 10, {window({tab("Meet - a")}, callPage("a"))}, chromeExecutable);
  browser("com.google.Chrome", 11, {window({tab("Meet - b")}, callPage("b"))}, chromeExecutable);
  browser("com.microsoft.edgemac", 12, {window({tab("Meet - c")}, callPage("c"))}, std::nullopt, "Edge");
  // Listed first but searched after Chrome: the browsers' own order counts.
  applications.byBundle.emplace("aaa.not.a.browser", std::vector<platform::RunningApplication>{{13, "X"}});

  const Look look = discovery.look();
  ASSERT_EQ(look.areas.size(), 3u);
  EXPECT_EQ(look.areas[0].tree->url, "https://meet.google.com/a");
  EXPECT_EQ(look.areas[1].tree->url, "https://meet.google.com/b");
  EXPECT_EQ(look.areas[2].app, "Edge");
  EXPECT_EQ(look.meetTabs, (std::vector<std::string>{"Google Chrome", "Edge"}));
}

TEST_F(DiscoveryTest, ABrowserOutsideABundleIsNamedByItsLocalizedNameElseItsIdentifier) {
  applications.byBundle["com.brave.Browser"] = {{20, "Brave"}, {21, std::nullopt}};
  paths.executables[20] = "/opt/brave/brave";
  EXPECT_EQ(discovery.browserName("com.brave.Browser", {20, "Brave"}), "Brave");
  EXPECT_EQ(discovery.browserName("com.brave.Browser", {21, std::nullopt}), "com.brave.Browser");
  paths.executables[21] = "/Applications/Brave Browser.app/Contents/MacOS/Brave";
  EXPECT_EQ(discovery.browserName("com.brave.Browser", {21, std::nullopt}), "Brave Browser");
}

TEST_F(DiscoveryTest, WebAreasDeeperThanTheSearchDepthAreNotFound) {
  const auto chainAbove = [&](int element, int levels) {
    for (int i = 0; i < levels; ++i) element = service.element("AXGroup", {element});
    return element;
  };
  // The window is level 0: a page at level 60 is found, one at level 61 is not.
  browser("com.google.Chrome", 10, {chainAbove(callPage("deep"), 60)}, chromeExecutable);
  EXPECT_EQ(discovery.look().areas.size(), 1u);
  browser("com.google.Chrome.beta", 11, {chainAbove(callPage("deeper"), 61)}, chromeExecutable);
  EXPECT_EQ(discovery.look().areas.size(), 1u);
}

TEST_F(DiscoveryTest, AnElementListedUnderItselfIsSearchedAndCapturedOnce) {
  const int loop = service.element("AXGroup");
  const int page = callPage("loop");
  service.setChildren(loop, {loop, loop, page, page});
  const int text = service.element("AXStaticText");
  service.setChildren(page, {text, text, page});
  browser("com.google.Chrome", 10, {loop}, chromeExecutable);
  const Look look = discovery.look();
  ASSERT_EQ(look.areas.size(), 1u);
  EXPECT_EQ(look.areas[0].tree->children().size(), 1u);
}

TEST_F(DiscoveryTest, EverySearchOfAWindowStartsAfresh) {
  const int win = window({tab("Meet - abc")}, callPage("abc"));
  for (int round = 0; round < 2; ++round) {
    std::vector<platform::Element> found;
    bool meetTab = false;
    discovery.collectWebAreas(service.handle(win), 0, found, meetTab);
    EXPECT_EQ(found.size(), 1u) << "round " << round;
    EXPECT_TRUE(meetTab) << "round " << round;
  }
}

TEST_F(DiscoveryTest, CallInFrontAsksTheNamedBrowserOnly) {
  browser("com.google.Chrome", 10, {window({}, callPage("abc"))}, chromeExecutable);
  browser("com.microsoft.edgemac", 11, {window({}, webArea("https://x.example/", "x.example"))}, std::nullopt,
          "Edge");
  EXPECT_TRUE(discovery.callInFront(std::nullopt, "Google Chrome"));
  EXPECT_TRUE(discovery.callInFront("abc", "Google Chrome"));
  EXPECT_FALSE(discovery.callInFront("xyz", "Google Chrome"));
  EXPECT_FALSE(discovery.callInFront(std::nullopt, "Edge"));
  EXPECT_FALSE(discovery.callInFront(std::nullopt, "Google"));
  EXPECT_TRUE(service.memory.flags().empty()) << "web accessibility is only switched on by a look";
}

// A clock that moves 10 ms at every element read, as a page answering slowly would.
Discovery::Clock::time_point readingTime(const ScriptedAccessibility& service) {
  return Discovery::Clock::time_point{} + std::chrono::milliseconds(10) * service.batchReads;
}

TEST_F(DiscoveryTest, ALookStopsAtItsBudgetAndTheNextGoesOnWhereItStopped) {
  // 60 call pages of four elements each: about 40 ms a page, 2.4 s for all of them, where a
  // look has half a second; and a second browser after them with one page, seen at every look.
  std::vector<int> pages;
  for (int i = 0; i < 60; ++i) pages.push_back(callPage("p" + std::to_string(i)));
  browser("com.google.Chrome", 10, {service.element("AXWindow", pages)}, chromeExecutable);
  browser("com.microsoft.edgemac", 11, {window({}, callPage("edge"))}, std::nullopt, "Edge");
  discovery.setClock([&] { return readingTime(service); });

  std::vector<std::string> seen;
  for (int round = 0; round < 12 && seen.size() < 61; ++round) {
    const int before = service.batchReads;
    const Look look = discovery.look();
    const auto took = std::chrono::milliseconds(10) * (service.batchReads - before);
    EXPECT_LT(took, Discovery::lookBudget + std::chrono::milliseconds(100)) << "round " << round;
    ASSERT_GE(look.areas.size(), 2u) << "round " << round;
    EXPECT_LT(look.areas.size(), 20u) << "round " << round;
    EXPECT_EQ(look.areas.back().tree->url, "https://meet.google.com/edge") << "round " << round;
    for (const Area& area : look.areas) {
      EXPECT_EQ(area.tree->children().size(), 1u) << "a page begun is read whole";
      if (area.app != "Edge") seen.push_back(area.tree->url);
    }
  }
  // Every page once, in order, and round to the first page again.
  ASSERT_GE(seen.size(), 61u);
  for (int i = 0; i < 60; ++i)
    EXPECT_EQ(seen[static_cast<size_t>(i)], "https://meet.google.com/p" + std::to_string(i));
  EXPECT_EQ(seen[60], "https://meet.google.com/p0");
}

TEST_F(DiscoveryTest, ALookHoldsAtMostItsElementBoundAndTheRestWaits) {
  // Five pages each larger than a page may be; the look's elements run out after four.
  std::vector<int> pages;
  for (int p = 0; p < 5; ++p) {
    std::vector<int> texts;
    for (size_t i = 0; i < Discovery::pageNodes + 10; ++i) texts.push_back(service.element("AXStaticText"));
    pages.push_back(webArea("https://meet.google.com/huge" + std::to_string(p), "meet.google.com", texts));
  }
  pages.push_back(callPage("small"));
  browser("com.google.Chrome", 10, {service.element("AXWindow", pages)}, chromeExecutable);
  discovery.setClock([] { return Discovery::Clock::time_point{}; });  // time does not count here

  const Look first = discovery.look();
  size_t held = 0;
  for (const Area& area : first.areas) {
    EXPECT_LE(area.tree->all().size(), Discovery::pageNodes);
    EXPECT_GT(area.tree->all().size(), Discovery::pageNodes / 2) << "what was read stands";
    held += area.tree->all().size();
  }
  EXPECT_LE(held, Discovery::lookNodes);
  ASSERT_EQ(first.areas.size(), Discovery::lookNodes / Discovery::pageNodes);
  const Look second = discovery.look();
  ASSERT_GE(second.areas.size(), 2u);
  EXPECT_EQ(second.areas[0].tree->url, "https://meet.google.com/huge4");
  EXPECT_EQ(second.areas[1].tree->url, "https://meet.google.com/small");
}

struct BundleCase {
  std::string executable;
  std::optional<std::string> bundle;
};

class BundlePathTest : public testing::TestWithParam<BundleCase> {};

// The macOS rule as capture sees it: the system's cut, then the repair of ill-formed UTF-8.
TEST_P(BundlePathTest, IsThePathUpToTheFirstAppFolder) {
  MemoryPaths paths;
  paths.executables[7] = GetParam().executable;
  EXPECT_EQ(appPath(paths, 7), GetParam().bundle);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BundlePathTest,
    testing::Values(BundleCase{chromeExecutable, "/Applications/Google Chrome.app"},
                    BundleCase{"/Applications/Host.app/Contents/Frameworks/Helper.app/Contents/MacOS/h",
                               "/Applications/Host.app"},
                    BundleCase{"/usr/bin/arecord", std::nullopt},
                    BundleCase{"/Applications/X.app", std::nullopt},
                    BundleCase{"/Applications/X.APP/x", std::nullopt},
                    BundleCase{std::string("/A/\xff.app/x"), "/A/\uFFFD.app"},
                    BundleCase{std::string("/A/\xe2\x82.app/x"), "/A/\uFFFD.app"},
                    BundleCase{std::string("/A/B\0.app/x", 11), std::nullopt}));

TEST_F(DiscoveryTest, AppNameTakesOutEveryAppSuffix) {
  EXPECT_EQ(appName(paths, "/Applications/Arc.app"), "Arc");
  paths.displayNames["/Applications/Odd.app"] = "Odd.app Helper.app";
  EXPECT_EQ(appName(paths, "/Applications/Odd.app"), "Odd Helper");
  EXPECT_EQ(appPath(paths, 99), std::nullopt);
}

}  // namespace
}  // namespace voxtrail
