// voxtrail beside hostile applications on the accessibility bus (testing/programs/hostile_application.cpp),
// each registered with the registry and named "Chromium Web Browser" by a desktop entry whose
// program is the hostile application, while a real Chromium shows the fixture call page: one
// with a great many pages cannot hold the live loop, one that names the real browser's
// objects cannot blind voxtrail to it, departed ones keep no connection in voxtrail, page text
// reaches the terminal and the log escaped, and the other attacks tried stay absorbed.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture/discovery.h"
#include "capture/elements.h"
#include "platform/accessibility.h"
#include "platform/audio_processes.h"
#include "platform/process_paths.h"
#include "platform/running_applications.h"
#include "testing/browser.h"
#include "testing/files.h"
#include "testing/live_program.h"
#include "testing/needs.h"
#include "testing/process.h"
#include "testing/sanitized.h"
#include "testing/wait_until.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::BrowserDesktop;
using testing_support::CallPage;
using testing_support::LiveProgram;
using testing_support::Service;

// A guest chooses their own display name: this one holds a terminal's escape sequence, a bell
// and a right-to-left override.
const std::string mallory = "Mallory\x1b]0;owned\x07\xe2\x80\xae Evil";
const std::vector<std::string> others{"Alice Smith", "Bob Martin", mallory};

// The sanitizers' own memory (shadow, quarantine) would swamp what voxtrail keeps.
constexpr bool memoryCounts = !testing_support::sanitized;

std::optional<json> event(const std::string& line) {
  json parsed = json::parse(line, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("type")) return std::nullopt;
  return parsed;
}

// A number from /proc/PID/status ("VmHWM", in kB); 0 when it cannot be read.
long statusField(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return 0;
}

long openDescriptors(pid_t pid) {
  std::error_code ignored;
  long count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ignored), end;
       !ignored && it != end; it.increment(ignored))
    ++count;
  return count;
}

// The browsers' discovery as voxtrail makes it, over this desktop's own services.
struct SystemDiscovery {
  const std::unique_ptr<platform::Accessibility> accessibility = platform::systemAccessibility();
  const std::unique_ptr<platform::RunningApplications> applications = platform::systemRunningApplications();
  const std::unique_ptr<platform::ProcessPaths> paths = platform::systemProcessPaths();
  const std::unique_ptr<platform::AudioProcesses> audio = platform::systemAudioProcesses();
  voxtrail::Elements elements;
  voxtrail::Discovery discovery{voxtrail::Sources{*accessibility, *applications, *paths, *audio}, elements,
                                [](std::string_view) { return std::optional<std::string>(); }};
};

class HostileApplicationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = std::make_unique<BrowserDesktop>();
    if (desktop_->unavailable()) return;
    // The hostile application's desktop entry, in a data folder of its own ahead of the system's.
    const auto data = desktop_->home().root() / "hostile-share";
    std::filesystem::create_directories(data / "applications");
    testing_support::writeFile(data / "applications" / "chromium-browser.desktop",
                               "[Desktop Entry]\nType=Application\nName=Chromium Web Browser\nExec=" +
                                   testing_support::program("hostile-application") + " %U\n");
    desktop_->home().environment().set("XDG_DATA_DIRS", data.string() + ":/usr/local/share:/usr/share");
    desktop_->home().environment().applyToThisProcess();  // for the looks taken here
    CallPage page;
    page.code = "abc-defg-hij";
    page.names = others;
    page.slot = 4000;
    call_ = desktop_->openCall(page);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  void SetUp() override {
    KAVRI_NEEDS(*desktop_);
    ASSERT_TRUE(call_) << desktop_->browser().log();
  }
  void TearDown() override {
    for (Service& s : hostile_) s.stop();
    hostile_.clear();
  }

  // Starts a hostile application with these arguments and waits until it has joined.
  void startHostile(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), testing_support::program("hostile-application"));
    const auto log = desktop_->home().root() / ("hostile-" + std::to_string(hostile_.size()) + ".log");
    hostile_.push_back(Service::start(arguments, desktop_->environment(), log));
    Service& started = hostile_.back();
    ASSERT_TRUE(started.started());
    ASSERT_TRUE(
        testing_support::waitUntil([&] { return started.log().find("ready ") != std::string::npos; }, 15s))
        << started.log();
  }

  // voxtrail, watched for `duration`; its events in `events`.
  struct Run {
    std::vector<json> events;
    std::vector<std::string> lines;
    std::string log, err;
    long peakKb = 0;
    std::optional<int> status;
  };
  Run watch(std::chrono::milliseconds duration, const std::vector<std::string>& extra = {},
            const std::function<void(pid_t, std::chrono::milliseconds)>& during = {}) {
    Run run;
    const auto log = desktop_->home().root() / ("voxtrail-" + std::to_string(++runs_) + ".log");
    std::vector<std::string> argv{testing_support::program("voxtrail"), "--log", log.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto err = desktop_->home().root() / ("voxtrail-" + std::to_string(runs_) + ".err");
    LiveProgram voxtrail(argv, desktop_->environment(), err);
    EXPECT_TRUE(voxtrail.started());
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (elapsed >= duration) break;
      if (during) during(voxtrail.pid(), elapsed);
      const auto line = voxtrail.nextLine(std::min<std::chrono::milliseconds>(500ms, duration - elapsed));
      if (!line) continue;
      run.lines.push_back(*line);
      if (const auto e = event(*line)) run.events.push_back(*e);
    }
    run.peakKb = statusField(voxtrail.pid(), "VmHWM");
    voxtrail.closeInput();
    run.status = voxtrail.wait(5s);
    run.log = testing_support::readFile(log);
    run.err = voxtrail.errorOutput();
    EXPECT_EQ(run.err.find("runtime error:"), std::string::npos) << run.err.substr(0, 20000);
    return run;
  }

  static std::string describe(const Run& run) {
    std::string text = "events:\n";
    for (const json& e : run.events) text += e.dump() + "\n";
    return text + "log:\n" + run.log.substr(0, 20000) + "\nstderr:\n" + run.err.substr(0, 20000);
  }
  static size_t count(const Run& run, const std::function<bool(const json&)>& which) {
    return static_cast<size_t>(std::count_if(run.events.begin(), run.events.end(), which));
  }

  long connectionsStayBounded(bool lingers);

  static std::unique_ptr<BrowserDesktop> desktop_;
  static std::optional<std::string> call_;
  std::vector<Service> hostile_;
  int runs_ = 0;
};

std::unique_ptr<BrowserDesktop> HostileApplicationTest::desktop_;
std::optional<std::string> HostileApplicationTest::call_;

bool isMeet(const json& e) {
  return e["type"] == "meet";
}
bool isNamedSpeaker(const json& e) {
  return e["type"] == "speaker" && e["name"].is_string();
}

TEST_F(HostileApplicationTest, AGreatManyPagesNeitherHoldTheLoopNorHideTheCall) {
  // 800 Meet pages of 8,000 objects each, on a bus name nobody owns: the bus answers every
  // read at once, so that nothing times out.
  startHostile({"--pages", "800", "--below", "8000", "--owner", ":1.999999"});
  const Run run = watch(30s);
  EXPECT_EQ(run.status, 0) << describe(run);
  EXPECT_EQ(count(run, isMeet), 1u) << "the call is found and stays open: " << describe(run);
  // Sampling goes on between the looks: the speakers of 4 s turns are followed.
  EXPECT_GE(count(run, isNamedSpeaker), 3u) << describe(run);
  // The hostile application's pages are seen beside the call's.
  EXPECT_THAT(run.log, ::testing::ContainsRegex("meet tabs: ([2-9]|[1-9][0-9]+) in front")) << describe(run);
  std::cout << "voxtrail's peak memory beside 800 pages of 8,000 objects: " << run.peakKb / 1024 << " MB\n";
  if (memoryCounts) {
    EXPECT_LT(run.peakKb, 120 * 1024) << "the memory of one look is bounded";
  }
}

TEST_F(HostileApplicationTest, ALookBesideAGreatManyPagesKeepsToItsTimeAndMemory) {
  startHostile({"--pages", "800", "--below", "8000", "--owner", ":1.999999"});
  SystemDiscovery system;
  ASSERT_TRUE(system.accessibility->isTrusted());
  voxtrail::Elements& elements = system.elements;
  voxtrail::Discovery& discovery = system.discovery;
  const long before = statusField(::getpid(), "VmRSS");
  std::chrono::steady_clock::duration longest{};
  size_t most = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 6 && std::chrono::steady_clock::now() - start < 60s; ++i) {
    const auto began = std::chrono::steady_clock::now();
    const voxtrail::Look look = discovery.look();
    const auto took = std::chrono::steady_clock::now() - began;
    std::cout << "look " << i << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms, " << look.areas.size() << " pages\n";
    if (i > 0) longest = std::max(longest, took);  // the first switches the browsers on, and waits for them
    most = std::max(most, look.areas.size());
    elements.forgetUnseen();
  }
  const long grew = statusField(::getpid(), "VmHWM") - before;
  std::cout << "the longest of the looks after the first beside 800 pages of 8,000 objects: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms, " << most
            << " pages; the memory they took: " << grew / 1024 << " MB\n";
  EXPECT_LT(longest, 4s) << "a look has a bound of its own";
  EXPECT_GE(most, 2u) << "the call's page and hostile pages";
  if (memoryCounts) {
    EXPECT_LT(grew, 60 * 1024);
  }
}

TEST_F(HostileApplicationTest, AnApplicationNamingTheBrowsersObjectsCannotBlindVoxtrailToIt) {
  // A page whose 20,000 objects are named on the real browser's bus name.
  startHostile({"--pages", "1", "--below", "20000", "--owner-of", std::to_string(desktop_->browser().pid())});
  const Run run = watch(30s);
  EXPECT_EQ(run.status, 0) << describe(run);
  EXPECT_EQ(count(run, isMeet), 1u) << "the call is found once and stays: " << describe(run);
  EXPECT_EQ(count(run, [](const json& e) { return e["type"] == "view"; }), 0u)
      << "the call's tab is never thought hidden: " << describe(run);
  EXPECT_GE(count(run, isNamedSpeaker), 3u) << describe(run);
}

TEST_F(HostileApplicationTest, TheWalkOfAPageReadsNoObjectThatItNamesOnAnotherApplication) {
  // One application stands for the browser and tells of every read of an object it never
  // named; the other's page answers its walk with forty objects on the first one's bus name,
  // of which the first holds three.
  startHostile({"--pages", "1", "--below", "3", "--tell"});
  const std::string log = hostile_.back().log();
  const size_t ready = log.find("ready ");
  ASSERT_NE(ready, std::string::npos) << log;
  const std::string browser = log.substr(ready + 6, log.find('\n', ready) - ready - 6);
  startHostile({"--pages", "1", "--below", "40", "--owner", browser, "--tell"});

  SystemDiscovery system;
  ASSERT_TRUE(system.accessibility->isTrusted());
  voxtrail::Elements& elements = system.elements;
  voxtrail::Discovery& discovery = system.discovery;
  // The second look and the third walk again what the first remembered.
  for (int i = 0; i < 3; ++i) {
    (void)discovery.look();
    elements.forgetUnseen();
  }
  EXPECT_THAT(hostile_[1].log(), ::testing::HasSubstr("walked /d0")) << "the page was walked";
  EXPECT_THAT(hostile_[0].log(), ::testing::Not(::testing::HasSubstr("stranger "))) << hostile_[0].log();
}

TEST_F(HostileApplicationTest, ConnectionsToApplicationsThatLeftAreClosed) {
  // Three applications that leave the bus and join again every half second, each time with a
  // socket of their own that voxtrail connects to; they close their end as they leave, or
  // keep it open (then the registry's announcement alone tells voxtrail they left).
  long closing = 0;
  for (const bool lingers : {false, true}) {
    SCOPED_TRACE(lingers ? "their end kept open" : "their end closed");
    const long highest = connectionsStayBounded(lingers);
    TearDown();
    if (!lingers) {
      closing = highest;
      continue;
    }
    // A connection kept to each departed application would add one descriptor every half
    // second: against the run whose applications close their ends, a lingering run may differ
    // by the moment of a poll, not by the departures.
    ASSERT_GT(closing, 0);
    EXPECT_LE(highest, closing + 4) << "at most " << closing << " descriptors while their ends close, "
                                    << highest << " while they are kept open";
  }
}

// The most descriptors voxtrail had open in one run beside applications that come and go.
long HostileApplicationTest::connectionsStayBounded(bool lingers) {
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> arguments{"--private", "--reconnect", "500"};
    if (lingers) arguments.push_back("--keep-open");
    startHostile(arguments);
  }
  long early = 0;
  long highest = 0;
  const Run run = watch(30s, {}, [&](pid_t pid, std::chrono::milliseconds elapsed) {
    const long open = openDescriptors(pid);
    if (elapsed >= 8s && early == 0) early = open;
    highest = std::max(highest, open);
  });
  std::cout << "voxtrail's descriptors after 8 s: " << early << ", at most " << highest << "\n";
  EXPECT_EQ(run.status, 0) << describe(run);
  EXPECT_GT(early, 0);
  EXPECT_LE(highest, early + 8) << "descriptors after 8 s: " << early << ", at most " << highest;
  EXPECT_GE(count(run, isMeet), 1u) << describe(run);
  return highest;
}

TEST_F(HostileApplicationTest, PageTextReachesTheTerminalAndTheLogEscaped) {
  startHostile({"--pages", "1", "--below", "5", "--name", mallory});
  const Run run = watch(15s, {"--debug"});
  EXPECT_EQ(run.status, 0) << describe(run);
  for (const std::string* text : {&run.log, &run.err}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
    EXPECT_EQ(text->find("\xe2\x80\xae"), std::string::npos) << *text;
  }
  EXPECT_THAT(run.err, ::testing::HasSubstr("Mallory\\u001b]0;owned\\u0007\\u202e Evil")) << describe(run);
}

TEST_F(HostileApplicationTest, TheAttacksThatHeldStayAbsorbed) {
  const std::vector<std::vector<std::string>> attacks = {
      {"--depth", "100000"}, {"--children", "10000000"},  {"--cycles", "--below", "50"},
      {"--silent"},          {"--late", "10000"},         {"--wrong"},
      {"--random-roles"},    {"--name-bytes", "1000000"}, {"--huge"},
  };
  for (const auto& attack : attacks) startHostile(attack);
  const std::set<std::string> before = [] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::current_path()))
      names.insert(entry.path().filename().string());
    return names;
  }();
  const Run run = watch(40s);
  EXPECT_EQ(run.status, 0) << describe(run);
  for (const std::string& line : run.lines) EXPECT_TRUE(event(line)) << "not an event: " << line;
  EXPECT_GE(count(run, isMeet), 1u) << "the real call is still found: " << describe(run);
  EXPECT_GE(count(run, isNamedSpeaker), 2u) << describe(run);
  if (memoryCounts) {
    EXPECT_LT(run.peakKb, 120 * 1024);
  }
  std::cout << "voxtrail's peak memory beside the attacks: " << run.peakKb / 1024 << " MB\n";
  std::set<std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::current_path()))
    after.insert(entry.path().filename().string());
  EXPECT_EQ(after, before) << "no file is written but the log";
}

}  // namespace
