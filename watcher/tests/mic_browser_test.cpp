// The browser's microphone, end to end: a real Chromium or Firefox ESR on a private desktop
// whose sound server (PulseAudio, or PipeWire with WirePlumber and pipewire-pulse) is private
// too. Its call page takes the microphone; the capture stream belongs to one of the browser's
// processes, and voxtrail names it as the browser, exactly as its call areas name it: by the
// name of the browser's desktop entry.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/audio_processes.h"
#include "platform/process_paths.h"
#include "testing/browser.h"
#include "testing/desktop.h"
#include "testing/files.h"
#include "testing/live_program.h"
#include "testing/needs.h"
#include "testing/process.h"
#include "testing/sound_server.h"
#include "testing/sound_server_fixture.h"
#include "testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::BrowserKind;
using testing_support::SoundServerKind;

const std::string meetHost = "meet.google.com";

// The `Name` of a desktop entry's main group, read here rather than by the code under test.
std::string entryName(const fs::path& entry) {
  bool mainGroup = false;
  for (const std::string& line : testing_support::lines(testing_support::readFile(entry))) {
    if (!line.empty() && line[0] == '[') mainGroup = line == "[Desktop Entry]";
    if (mainGroup && line.rfind("Name=", 0) == 0) return line.substr(5);
  }
  return "";
}

std::optional<json> event(const std::string& line) {
  json parsed = json::parse(line, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("type")) return std::nullopt;
  return parsed;
}

// What a browser needs for the test: its program, its desktop entry, and how it is told to
// grant the microphone without asking (from the server's own default source, no fake device).
struct MicBrowser {
  std::string program;
  const char* package;
  fs::path entry;
  std::vector<std::string> grantFlags;
};

MicBrowser micBrowser(BrowserKind kind) {
  if (kind == BrowserKind::firefox)
    return {testing_support::firefoxProgram(),
            "firefox-esr",
            "/usr/share/applications/firefox-esr.desktop",
            {"user_pref(\"media.navigator.permission.disabled\", true);"}};
  return {testing_support::chromiumProgram(),
          "chromium",
          "/usr/share/applications/chromium.desktop",
          {"--use-fake-ui-for-media-stream"}};
}

class MicBrowserTest : public testing::TestWithParam<std::tuple<BrowserKind, SoundServerKind>> {
 protected:
  // The browser's desktop with a sound server in it before the browser starts, as a session
  // has one: the display, the session and accessibility buses, the server, the Meet host.
  void SetUp() override {
    const auto [kind, server] = GetParam();
    browserKind_ = kind;
    const MicBrowser browser = micBrowser(kind);
    KAVRI_NEEDS_SERVICE(
        ::access(browser.program.c_str(), X_OK) == 0
            ? std::nullopt
            : std::optional<std::string>(browser.program + " is not installed (Debian package " +
                                         browser.package + ")"),
        true);
    entry_ = browser.entry;
    home_.environment().unset("AT_SPI_BUS_ADDRESS");
    screen_.emplace(home_, 1280, 800);
    KAVRI_NEEDS(*screen_);
    bus_.emplace(home_);
    KAVRI_NEEDS(*bus_);
    accessibility_.emplace(*bus_);
    KAVRI_NEEDS(*accessibility_);
    sound_.emplace(home_, server);
    KAVRI_NEEDS(*sound_);
    https_.emplace(home_, home_.root() / "site", meetHost);
    KAVRI_NEEDS(*https_);

    // The fixture call page, which also asks for the microphone and keeps it.
    page_.code = "mic-roph-one";
    const fs::path folder = home_.root() / "site" / page_.code;
    fs::create_directories(folder);
    std::string html =
        testing_support::readFile(testing_support::sourceFile("testing/fixtures/call/call.html"));
    const size_t end = html.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    html.insert(end,
                "<script>navigator.mediaDevices.getUserMedia({audio: true})"
                ".then(s => { window.microphone = s; });</script>\n");
    testing_support::writeFile(folder / "call.html", html);

    testing_support::BrowserOptions options;
    options.kind = kind;
    options.mappedHost = meetHost;
    options.mappedPort = https_->port();
    options.authority = https_->authority();
    options.extraFlags = browser.grantFlags;
    browser_.emplace(home_, options, "about:blank");
    KAVRI_NEEDS(*browser_);
  }

  void TearDown() override {
    if (browser_) browser_->stop();
  }

  testing_support::PrivateHome home_;
  std::optional<testing_support::VirtualScreen> screen_;
  std::optional<testing_support::PrivateBus> bus_;
  std::optional<testing_support::SessionAccessibility> accessibility_;
  std::optional<testing_support::SoundServer> sound_;
  std::optional<testing_support::HttpsServer> https_;
  std::optional<testing_support::Browser> browser_;
  testing_support::CallPage page_;
  BrowserKind browserKind_ = BrowserKind::chromium;
  fs::path entry_;
};

TEST_P(MicBrowserTest, TheMicEventNamesTheBrowserAsItsCallAreasDo) {
  // Firefox maps the host's name but not its port.
  const std::string url = page_.url(
      browserKind_ == BrowserKind::firefox ? meetHost + ":" + std::to_string(https_->port()) : meetHost);
  ASSERT_TRUE(browser_->openTab(url));
  ASSERT_TRUE(browser_->waitForTab(url, 30s)) << browser_->log();
  ASSERT_TRUE(testing_support::waitUntil([&] { return !sound_->captureStreams().empty(); }, 30s, 100ms))
      << "the page did not take the microphone: " << browser_->log();

  // The stream is one of the browser's processes (Chromium's audio service is a helper).
  home_.environment().applyToThisProcess();
  const auto audio = platform::systemAudioProcesses();
  const auto paths = platform::systemProcessPaths();
  std::vector<int> pids;
  testing_support::waitUntil([&] { return !(pids = audio->capturingInput()).empty(); }, 10s, 100ms);
  ASSERT_EQ(pids.size(), 1u);
  if (browserKind_ == BrowserKind::chromium) {
    EXPECT_NE(pids[0], browser_->pid());
  }
  const std::optional<std::string> browserApp = paths->applicationPath(browser_->pid());
  ASSERT_TRUE(browserApp);
  EXPECT_EQ(paths->applicationPath(pids[0]), browserApp);

  // The live run: the call and the browser on the microphone.
  testing_support::LiveProgram voxtrail({testing_support::program("voxtrail")}, home_.environment(),
                                        home_.root() / "voxtrail.err");
  ASSERT_TRUE(voxtrail.started());
  std::optional<json> mic, meet;
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  while ((!mic || !meet) && std::chrono::steady_clock::now() < deadline) {
    const std::optional<std::string> line = voxtrail.nextLine(2s);
    if (!line) continue;
    seen += *line + "\n";
    const std::optional<json> e = event(*line);
    if (!e) continue;
    if ((*e)["type"] == "mic" && !(*e)["apps"].empty()) mic = e;
    if ((*e)["type"] == "meet" && (*e)["open"] == true) meet = e;
  }
  voxtrail.closeInput();
  EXPECT_EQ(voxtrail.wait(5s), 0);
  ASSERT_TRUE(mic) << seen << voxtrail.errorOutput();
  ASSERT_TRUE(meet) << seen << voxtrail.errorOutput();

  // The areas' own name for the browser, from a recording of the same page.
  const fs::path file = home_.root() / "call.snapshot";
  testing_support::RunOptions options;
  options.environment = home_.environment();
  options.timeout = 60s;
  const auto recorded = testing_support::run(
      {testing_support::program("voxtrail"), "--snapshot", file.string(), "--seconds", "3"}, options);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  const json snapshot = json::parse(testing_support::readFile(file), nullptr, false);
  ASSERT_TRUE(snapshot.is_object());
  std::set<std::string> areaApps;
  bool recordedTogether = false;
  for (const json& poll : snapshot["polls"]) {
    for (const json& area : poll["areas"]) areaApps.insert(area["app"].get<std::string>());
    if (!poll["areas"].empty() && poll["mic"] == json::array({poll["areas"][0]["app"]}))
      recordedTogether = true;
  }
  ASSERT_EQ(areaApps.size(), 1u) << snapshot.dump().substr(0, 2000);
  const std::string browserName = *areaApps.begin();
  // Both names are the one the browser's desktop entry gives, not one made from its program.
  const std::string entry = entryName(entry_);
  ASSERT_FALSE(entry.empty()) << entry_ << " names no application";
  EXPECT_EQ(browserName, entry);
  EXPECT_EQ((*mic)["apps"], json::array({entry}));
  EXPECT_EQ(paths->displayName(*browserApp), entry);
  EXPECT_TRUE(recordedTogether) << "no poll recorded the browser on the microphone beside its call";
}

// Chromium's cases keep the names they had before Firefox joined.
std::string micCaseName(const ::testing::TestParamInfo<MicBrowserTest::ParamType>& param) {
  return (std::get<0>(param.param) == BrowserKind::firefox ? "FirefoxEsr" : "") +
         testing_support::soundServerName(std::get<1>(param.param));
}

INSTANTIATE_TEST_SUITE_P(Servers, MicBrowserTest,
                         ::testing::Combine(::testing::Values(BrowserKind::chromium, BrowserKind::firefox),
                                            testing_support::bothSoundServers()),
                         micCaseName);

}  // namespace
