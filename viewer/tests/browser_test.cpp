// The viewer's page in a real browser: headless Chromium loads the report of the fixture
// recording in a private home, runs its script, and the document it built is checked: one lane
// per participant with the replay's speaking spans, the tile boxes of the selected poll, and the
// recorded markup shown as text and never run. A screenshot is kept for CI.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/browser.h"
#include "testing/desktop.h"
#include "testing/files.h"
#include "testing/needs.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/wait_until.h"
#include "viewer/tests/devtools.h"
#include "viewer/tests/fixture.h"

namespace voxtrail {
namespace {

using testing_support::PrivateHome;
using testing_support::program;
using testing_support::readFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

std::string chromium() {
  return testing_support::chromiumProgram();
}

// Where the screenshot goes: $KAVRI_ARTIFACTS, else the build's artifacts folder.
fs::path artifacts() {
  const std::optional<std::string> chosen = testing_support::runSetting("KAVRI_ARTIFACTS");
  return chosen && !chosen->empty() ? fs::path(*chosen) : fs::path(KAVRI_ARTIFACTS_DIR);
}

RunResult browse(PrivateHome& home, const std::vector<std::string>& action, const std::string& url) {
  std::vector<std::string> argv = testing_support::headlessChromiumCommand(home, "chromium");
  argv.insert(argv.end(), action.begin(), action.end());
  argv.push_back(url);
  RunOptions options;
  options.environment = home.environment();
  options.cwd = home.root();
  options.timeout = std::chrono::milliseconds(60000);
  RunResult result = testing_support::run(argv, options);
  home.stopProcesses();  // helpers it may have left behind
  return result;
}

// The markup with every attribute value emptied: what remains of "<img" is an element.
std::string withoutAttributeValues(const std::string& dom) {
  return std::regex_replace(dom, std::regex("\"[^\"]*\""), "\"\"");
}

// An attribute as Chromium writes it: "<" and ">" escaped or not, depending on its version.
bool hasAttribute(const std::string& dom, const std::string& name, std::string value) {
  std::string escaped;
  for (char c : value) {
    if (c == '<')
      escaped += "&lt;";
    else if (c == '>')
      escaped += "&gt;";
    else
      escaped.push_back(c);
  }
  return dom.find(name + "=\"" + value + "\"") != std::string::npos ||
         dom.find(name + "=\"" + escaped + "\"") != std::string::npos;
}

size_t occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

class ViewerInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    KAVRI_NEEDS_SERVICE(
        ::access(chromium().c_str(), X_OK) == 0
            ? std::nullopt
            : std::optional<std::string>(chromium() + " is not installed (Debian package chromium)"),
        true);
    const RunResult probe = browse(home_, {"--dump-dom"}, "about:blank");
    ASSERT_TRUE(probe.status == 0 && probe.out.find("<body") != std::string::npos)
        << "chromium did not start (status " << probe.status << "): " << probe.err.substr(0, 2000);
    recording_ = dir_ / "call.snapshot";
    writeFile(recording_, test::fixtureRecording());
    report_ = dir_ / "report.html";
    const RunResult made =
        testing_support::run({program("voxtrail-inspect"), recording_.string(), "-o", report_.string()});
    ASSERT_EQ(made.status, 0) << made.err;
  }

  PrivateHome home_;
  TempDir dir_;
  fs::path recording_, report_;
};

TEST_F(ViewerInBrowser, ShowsLanesSpansAndTilesAndNeverRunsRecordedMarkup) {
  // Poll 20 is a discovery poll on which Bob Martin speaks.
  const RunResult shown = browse(home_, {"--dump-dom"}, "file://" + report_.string() + "#poll=20");
  ASSERT_EQ(shown.status, 0) << shown.err;
  const std::string& dom = shown.out;
  ASSERT_NE(dom.find("data-ready="), std::string::npos) << "the page's script did not finish";
  EXPECT_NE(dom.find("data-poll=\"20\""), std::string::npos);
  EXPECT_NE(dom.find("Poll 20 of 59"), std::string::npos);

  // One lane per participant.
  EXPECT_EQ(occurrences(dom, "class=\"row lane\""), 2u);
  EXPECT_TRUE(hasAttribute(dom, "data-name", "Bob Martin"));
  EXPECT_TRUE(hasAttribute(dom, "data-name", test::markupName));

  // The spans are the runs between the replay's own speaker events.
  const RunResult replayed = testing_support::run({program("voxtrail"), "--replay", recording_.string()});
  ASSERT_EQ(replayed.status, 0);
  std::set<std::tuple<std::string, int, int>> expected;
  std::optional<std::string> speaking;
  int from = 0;
  size_t start = 0;
  std::vector<std::pair<int, std::optional<std::string>>> changes;
  while (start < replayed.out.size()) {
    const size_t end = replayed.out.find('\n', start);
    const nlohmann::json event = nlohmann::json::parse(replayed.out.substr(start, end - start));
    start = end + 1;
    if (event["type"] != "speaker") continue;
    const int poll = static_cast<int>((event["at"].get<int64_t>() - test::fixtureStart) / 200);
    changes.emplace_back(poll, event["name"].is_null()
                                   ? std::nullopt
                                   : std::optional<std::string>(event["name"].get<std::string>()));
  }
  changes.emplace_back(test::fixturePolls, std::nullopt);
  for (const auto& [poll, name] : changes) {
    if (speaking) expected.emplace(*speaking, from, poll - 1);
    speaking = name;
    from = poll;
  }
  ASSERT_GE(expected.size(), 2u);
  std::set<std::tuple<std::string, int, int>> spans;
  const std::regex span(R"re(<div class="span" data-name="([^"]*)" data-from="(\d+)" data-to="(\d+)")re");
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), span); it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[1];
    name = std::regex_replace(std::regex_replace(name, std::regex("&lt;"), "<"), std::regex("&gt;"), ">");
    spans.emplace(name, std::stoi((*it)[2]), std::stoi((*it)[3]));
  }
  EXPECT_EQ(spans, expected);

  // Beside each lane, its speaking time and share, as the data gives them.
  const std::regex talk(R"re(<div class="talk" title="([^"]*)">([^<]*)</div>)re");
  std::vector<std::string> shown_talk;
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), talk); it != std::sregex_iterator(); ++it)
    shown_talk.push_back((*it)[2]);
  ASSERT_EQ(shown_talk.size(), 2u) << "one per lane";
  int percent = 0;
  for (const std::string& text : shown_talk) {
    const std::smatch parts = [&] {
      std::smatch m;
      std::regex_match(text, m, std::regex("(\\d+\\.\\d) s \u00b7 (\\d+) %"));
      return m;
    }();
    ASSERT_EQ(parts.size(), 3u) << text;
    EXPECT_GT(std::stod(parts[1]), 0.0) << text;
    percent += std::stoi(parts[2]);
  }
  EXPECT_GE(percent, 99);
  EXPECT_LE(percent, 101);

  // The tile boxes of the selected poll's page: the chosen strategy's, one per tile.
  EXPECT_EQ(occurrences(dom, "class=\"tile s-layout chosen\""), 3u);
  EXPECT_TRUE(hasAttribute(dom, "data-name", test::hostileSelf));
  EXPECT_NE(dom.find("class=\"bar\""), std::string::npos);
  EXPECT_NE(dom.find("class=\"group current\" data-poll=\"20\""), std::string::npos);

  // The recorded markup is text: shown escaped, never an element, its handler never run.
  EXPECT_NE(dom.find("&lt;img src=x onerror=document.body.dataset.pwned=1&gt;"), std::string::npos);
  EXPECT_NE(dom.find("&lt;i&gt;Eve"), std::string::npos);
  const std::string markup = withoutAttributeValues(dom);
  EXPECT_EQ(markup.find("<img"), std::string::npos);
  EXPECT_EQ(markup.find("<i>"), std::string::npos);
  EXPECT_EQ(dom.find("data-pwned"), std::string::npos);
  EXPECT_EQ(occurrences(markup, "<script"), 2u);

  const std::string ready = dom.substr(dom.find("data-ready=\"") + 12);
  std::cout << "page interactive after " << ready.substr(0, ready.find('"')) << " ms\n";
}

// The cursor follows the arrow keys (Shift: ten polls), Page Down to the next discovery poll,
// Home and End, and a click on the timeline; the poll pane, the log pane and the address follow.
TEST_F(ViewerInBrowser, MovesTheCursorByKeysAndClicks) {
  std::vector<std::string> argv = testing_support::headlessChromiumCommand(home_, "chromium-devtools");
  argv.push_back("about:blank");
  test::DevTools browser(argv, home_.environment());
  ASSERT_TRUE(browser.started());
  const auto target =
      browser.call("Target.createTarget", {{"url", "file://" + report_.string() + "#poll=20"}});
  ASSERT_TRUE(target);
  const auto attached =
      browser.call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}});
  ASSERT_TRUE(attached);
  const std::string session = (*attached)["sessionId"];
  ASSERT_TRUE(testing_support::waitUntil(
      [&] {
        const auto ready =
            browser.evaluate(session, "document.body ? document.body.dataset.ready || null : null");
        return ready && !ready->is_null();
      },
      std::chrono::milliseconds(15000), std::chrono::milliseconds(100)));

  const auto shown = [&]() -> std::string {
    const auto value =
        browser.evaluate(session,
                         "[document.body.dataset.poll, document.querySelector('#poll h2').textContent,"
                         " document.querySelector('#log .group.current').dataset.poll,"
                         " location.hash].join('|')");
    return value ? value->get<std::string>() : "no answer";
  };
  const auto expect = [](int poll) {
    return std::to_string(poll) + "|Poll " + std::to_string(poll) + " of 59 \u00b7 ";
  };
  const auto press = [&](const std::string& key, int code, int modifiers = 0) {
    for (const char* type : {"keyDown", "keyUp"}) {
      browser.call("Input.dispatchKeyEvent",
                   {{"type", type}, {"key", key}, {"windowsVirtualKeyCode", code}, {"modifiers", modifiers}},
                   session);
    }
  };
  const auto at = [&](int poll) {
    const std::string s = shown();
    return s.rfind(expect(poll), 0) == 0 &&
           s.find("|" + std::to_string(poll) + "|#poll=" + std::to_string(poll)) != std::string::npos;
  };
  EXPECT_TRUE(at(20)) << shown();
  press("ArrowRight", 39);
  EXPECT_TRUE(at(21)) << shown();
  press("ArrowLeft", 37, 8);  // with Shift
  EXPECT_TRUE(at(11)) << shown();
  press("PageDown", 34);
  EXPECT_TRUE(at(20)) << shown();
  press("PageUp", 33);
  EXPECT_TRUE(at(10)) << shown();
  press("End", 35);
  EXPECT_TRUE(at(59)) << shown();
  press("Home", 36);
  EXPECT_TRUE(at(0)) << shown();

  // A click in the middle of poll 30's slot of a lane.
  const auto box =
      browser.evaluate(session,
                       "(() => { const r = document.querySelector('.lane .track').getBoundingClientRect();"
                       " return [r.left, r.top, r.width, r.height]; })()");
  ASSERT_TRUE(box);
  const double x = (*box)[0].get<double>() + (*box)[2].get<double>() * (30.5 / 60);
  const double y = (*box)[1].get<double>() + (*box)[3].get<double>() / 2;
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    browser.call("Input.dispatchMouseEvent",
                 {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}}, session);
  }
  EXPECT_TRUE(at(30)) << shown();
}

TEST_F(ViewerInBrowser, SavesAScreenshot) {
  std::error_code ignored;
  fs::create_directories(artifacts(), ignored);
  const fs::path shot = artifacts() / "viewer-report.png";
  fs::remove(shot, ignored);
  const RunResult taken =
      browse(home_, {"--screenshot=" + shot.string(), "--window-size=1400,1800", "--hide-scrollbars"},
             "file://" + report_.string() + "#poll=20");
  ASSERT_EQ(taken.status, 0) << taken.err;
  ASSERT_TRUE(fs::exists(shot)) << taken.err;
  EXPECT_EQ(readFile(shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::cout << "screenshot: " << shot.string() << "\n";
}

}  // namespace
}  // namespace voxtrail
