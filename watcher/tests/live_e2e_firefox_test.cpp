// voxtrail against a real Firefox ESR on a private desktop, as the Chromium tests run it
// (live_e2e_test.cpp): the fixture call page and the page built the way the Meet web client
// builds it, their speakers as the pages' schedules have them, the call's tab going behind
// another one and coming back, and a recording with its replay.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "testing/browser.h"
#include "testing/files.h"
#include "testing/live_program.h"
#include "testing/needs.h"
#include "testing/process.h"
#include "testing/sanitized.h"
#include "testing/wait_until.h"
#include "watcher/tests/live_e2e.h"

namespace {

using namespace std::chrono_literals;
using namespace live_e2e;
using nlohmann::json;
using testing_support::BrowserDesktop;
using testing_support::BrowserKind;
using testing_support::CallPage;
using testing_support::LiveProgram;

// The name Debian's desktop entry gives Firefox ESR, which voxtrail reports it by.
const std::string firefoxName = "Firefox ESR";

class LiveFirefoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing_support::BrowserOptions options;
    options.kind = BrowserKind::firefox;
    desktop_ = std::make_unique<BrowserDesktop>(options);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  void SetUp() override { KAVRI_NEEDS(*desktop_); }
  void TearDown() override {
    if (HasFailure() && desktop_ && !desktop_->unavailable()) {
      const auto shot =
          std::filesystem::temp_directory_path() /
          ("voxtrail-e2e-firefox-" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".png");
      if (desktop_->screenshot(shot)) std::cerr << "screen: " << shot << "\n";
    }
  }

  static std::unique_ptr<BrowserDesktop> desktop_;
};

std::unique_ptr<BrowserDesktop> LiveFirefoxTest::desktop_;

TEST_F(LiveFirefoxTest, AJoinAndALeaveBesideALongChatAreInTheNextLook) {
  watchJoinAndLeaveBesideALongChat(*desktop_, "fir-elon-gch");
}

TEST_F(LiveFirefoxTest, WatchesTheCallItsSpeakersAndItsTab) {
  const CallPage page = callPage("fir-efox-cal");
  const auto call = desktop_->openCall(page);
  ASSERT_TRUE(call) << desktop_->browser().log();

  const auto log = desktop_->home().root() / "voxtrail-firefox.log";
  LiveProgram voxtrail({testing_support::program("voxtrail"), "--log", log.string()}, desktop_->environment(),
                       desktop_->home().root() / "voxtrail-firefox.err");
  ASSERT_TRUE(voxtrail.started());
  std::vector<json> events;
  const auto describe = [&] {
    std::string text = "events:\n";
    for (const json& e : events) text += e.dump() + "\n";
    return text + "log:\n" + testing_support::readFile(log) + "stderr:\n" + voxtrail.errorOutput();
  };

  const auto meet = until(
      voxtrail, events, [](const json& e) { return e["type"] == "meet"; }, 30s);
  ASSERT_TRUE(meet) << describe();
  EXPECT_EQ((*meet)["open"], true);
  EXPECT_EQ((*meet)["names"], json(others));

  size_t named = 0;
  until(
      voxtrail, events,
      [&](const json& e) { return e["type"] == "speaker" && e["name"].is_string() && ++named == 4; }, 30s);
  EXPECT_GE(checkedSpeakers(events, page).size(), 4u) << describe();

  // Another tab in front: Firefox keeps the call's document, but it is no longer shown.
  const size_t before = events.size();
  testing_support::writeFile(desktop_->home().root() / "site" / "notes.html",
                             "<title>Notes</title><p>notes</p>");
  const auto other = desktop_->browser().openTab(desktop_->servedUrl("notes.html"));
  ASSERT_TRUE(other);
  const auto hidden = until(
      voxtrail, events, [](const json& e) { return e["type"] == "view" && e["hidden"] == true; }, 15s);
  ASSERT_TRUE(desktop_->browser().activate(*call));
  ASSERT_TRUE(hidden) << describe();
  const auto shown = until(
      voxtrail, events, [](const json& e) { return e["type"] == "view" && e["hidden"] == false; }, 15s);
  ASSERT_TRUE(shown) << describe();
  EXPECT_GE((*shown)["at"].get<int64_t>(), (*hidden)["at"].get<int64_t>());
  for (size_t i = before; i < events.size(); ++i)
    EXPECT_NE(events[i]["type"], "meet") << "the call was given up: " << events[i].dump();

  const size_t back = events.size();
  const auto again = until(
      voxtrail, events, [](const json& e) { return e["type"] == "speaker" && e["name"].is_string(); }, 15s);
  EXPECT_TRUE(again) << describe();
  checkedSpeakers(std::vector<json>(events.begin() + static_cast<std::ptrdiff_t>(back), events.end()), page);

  voxtrail.closeInput();
  EXPECT_EQ(voxtrail.wait(5s), 0) << describe();
}

// The page built the way the Meet client builds it shows who speaks only by the classes of
// its voice meter and avatar ring and the heights of the meter's bars, all plain flex boxes,
// which Firefox keeps no objects for: voxtrail finds the call and its names, and names no
// speaker at all from what Firefox shows, rather than a guess (nor do the tiles placed in the
// grid, were Firefox to leave their boxes out).
TEST_F(LiveFirefoxTest, MeetGridHasTheNamesAndNoWrongSpeaker) {
  MeetState s = meetState("grid");
  s.page.code = "fir-efox-mee";
  ASSERT_TRUE(desktop_->openCall(s.page)) << desktop_->browser().log();
  LiveProgram voxtrail({testing_support::program("voxtrail")}, desktop_->environment(),
                       desktop_->home().root() / "voxtrail-firefox-meet.err");
  ASSERT_TRUE(voxtrail.started());
  std::vector<json> events;
  const auto describe = [&] {
    std::string text = "events:\n";
    for (const json& e : events) text += e.dump() + "\n";
    return text + "stderr:\n" + voxtrail.errorOutput();
  };
  const auto meet = until(
      voxtrail, events, [](const json& e) { return e["type"] == "meet"; }, 30s);
  ASSERT_TRUE(meet) << describe();
  EXPECT_EQ((*meet)["open"], true);
  EXPECT_EQ((*meet)["names"], json(s.shown)) << describe();
  // Three turns of the schedule.
  until(
      voxtrail, events, [](const json&) { return false; }, std::chrono::milliseconds(3 * s.page.slot));
  voxtrail.closeInput();
  EXPECT_EQ(voxtrail.wait(5s), 0) << describe();
  size_t meets = 0;
  for (const json& e : events) {
    if (e["type"] == "meet") {
      ++meets;
      EXPECT_EQ(e["names"], json(s.shown)) << describe();
    }
    EXPECT_NE(e["type"], "speaker") << describe();
  }
  EXPECT_EQ(meets, 1u) << describe();
}

// A page of plain boxes, which Firefox keeps no object for: each tile's name, button and level
// meter stand side by side under the grid, and only their places on the screen tell whose
// they are.
TEST_F(LiveFirefoxTest, PlainBoxTilesFollowTheSpeakerClosely) {
  watchSpeakersClosely(*desktop_, plainPage("fir-epla-inb"), 6, 1500, "firefox-plain");
}

// The Meet-like page with captions on: the captions region is what Firefox keeps of who
// speaks, and its newest turn names the speaker.
TEST_F(LiveFirefoxTest, MeetCaptionsNameTheSpeaker) {
  MeetState s = meetState("captions");
  s.page.code = "fir-efox-cap";
  watchSpeakersClosely(*desktop_, s.page, 6, lag, "firefox-captions");
}

// A busy call in Firefox: notices, reactions and raised hands are no names, and still no
// speaker is guessed.
TEST_F(LiveFirefoxTest, MeetBusyCallNeverNamesANoticeAReactionOrARaisedHand) {
  watchBusyCall(*desktop_, "fir-ebus-yca", false);
}

// A recording of Firefox replays as it went live: the same call, names and speakers.
// `speakers`: how many "speaker" events at least (each checked against the schedule); absent,
// the speakers are not checked.
void recordAndReplay(BrowserDesktop& desktop, const CallPage& page, const std::vector<std::string>& names,
                     const std::string& keptAs, std::optional<size_t> speakers) {
  ASSERT_TRUE(desktop.openCall(page)) << desktop.browser().log();
  const auto file = desktop.home().root() / (keptAs + ".snapshot");
  testing_support::RunOptions options;
  options.environment = desktop.environment();
  options.timeout = 60s;
  const auto recorded = testing_support::run(
      {testing_support::program("voxtrail"), "--snapshot", file.string(), "--seconds", "10"}, options);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  const auto kept = std::filesystem::temp_directory_path() / ("voxtrail-e2e-firefox-" + keptAs + ".snapshot");
  std::filesystem::copy_file(file, kept, std::filesystem::copy_options::overwrite_existing);
  const auto summary = event(recorded.out);
  ASSERT_TRUE(summary) << recorded.out;
  EXPECT_EQ((*summary)["tabs"], 1);

  const json snapshot = json::parse(testing_support::readFile(file), nullptr, false);
  ASSERT_TRUE(snapshot.is_object());
  // Firefox gives an object its real values a moment after it was first asked for them: the
  // page is left out of the first poll or two, until it has them. A page whose text changed
  // between the reads of one look also waits for the next look; under a sanitizer, whose
  // reads are slow enough for a level meter's bars to change between them, that happens to
  // single polls, never to two in a row.
  const json& polls = snapshot["polls"];
  size_t unread = 0;
  for (size_t i = 0; i < polls.size(); ++i) {
    const json& poll = polls[i];
    if (poll["areas"].empty() && unread == i && i < 2) {
      ++unread;
      continue;
    }
    if (testing_support::sanitized && poll["areas"].empty() && !polls[i - 1]["areas"].empty() &&
        (i + 1 == polls.size() || polls[i + 1]["areas"].size() == 1))
      continue;
    ASSERT_EQ(poll["areas"].size(), 1u) << "poll " << i;
    EXPECT_EQ(poll["areas"][0]["app"], firefoxName);
    EXPECT_EQ(poll["areas"][0]["tree"]["role"], "AXWebArea");
    EXPECT_THAT(poll["areas"][0]["tree"]["url"].get<std::string>(),
                ::testing::StartsWith("https://" + desktop.meetAddress() + "/" + page.code + "/"));
    EXPECT_EQ(poll["meetTabs"], json({firefoxName}));
  }

  const auto replayed =
      testing_support::run({testing_support::program("voxtrail"), "--replay", file.string()});
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  std::vector<json> events;
  std::istringstream out(replayed.out);
  std::string line;
  while (std::getline(out, line)) {
    const auto e = event(line);
    ASSERT_TRUE(e) << line;
    events.push_back(*e);
  }
  std::vector<json> meets;
  std::copy_if(events.begin(), events.end(), std::back_inserter(meets),
               [](const json& e) { return e["type"] == "meet"; });
  ASSERT_EQ(meets.size(), 1u) << replayed.out;
  EXPECT_EQ(meets[0]["open"], true);
  EXPECT_EQ(meets[0]["names"], json(names)) << replayed.out;
  if (speakers) {
    EXPECT_GE(checkedSpeakers(events, page).size(), *speakers) << replayed.out;
  }
}

TEST_F(LiveFirefoxTest, RecordsTheCallAndItsReplayReportsTheSameCall) {
  recordAndReplay(*desktop_, callPage("rec-fire-fox"), others, "call", 2);
}

TEST_F(LiveFirefoxTest, RecordsThePlainPageAndItsReplayReportsTheSameCall) {
  const CallPage page = plainPage("rec-fire-pla");
  // A sanitizer's slow reads let the level meters change under a look, which then waits for
  // the next (see above); the replay of such a recording may miss a turn, so its speakers are
  // held to the schedule in the normal build only.
  recordAndReplay(*desktop_, page, page.names, "plain",
                  testing_support::sanitized ? std::nullopt : std::optional<size_t>(2));
}

TEST_F(LiveFirefoxTest, RecordsTheMeetCaptionsAndItsReplayReportsTheSameCall) {
  MeetState s = meetState("captions");
  s.page.code = "rec-fire-cap";
  // The captions name the speakers.
  recordAndReplay(*desktop_, s.page, s.shown, "meet-captions", 2);
}

// Firefox frames a text by its first and last characters: the whole 43-character name, cut
// short by an ellipsis in its 137-pixel tile, runs past the tile. (With the People panel open,
// Firefox cuts the panel's row of that name where it wraps, and the rows are what the "class"
// strategy finds there; the panel stays closed here.)
TEST_F(LiveFirefoxTest, RecordsALongNameCutShortInTheStripAndItsReplayKeepsTheName) {
  MeetState s = longNameState(false);
  s.page.code = "rec-fire-lon";
  recordAndReplay(*desktop_, s.page, s.shown, "long-name", 0);
}

TEST_F(LiveFirefoxTest, RecordsTheMeetGridAndItsReplayReportsTheSameCall) {
  MeetState s = meetState("grid");
  s.page.code = "rec-fire-mee";
  // No speaker: what shows it on this page Firefox keeps no objects for.
  recordAndReplay(*desktop_, s.page, s.shown, "meet-grid", 0);
}

}  // namespace
