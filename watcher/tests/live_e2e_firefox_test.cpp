// voxtrail against a real Firefox ESR on a private desktop, where it differs from Chromium
// (the tests both run are in live_e2e_test.cpp): the page built the way the Meet web client
// builds it, whose speakers Firefox keeps nothing of but in the captions, and recordings with
// their replay.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "testing/browser.h"
#include "testing/files.h"
#include "testing/live_program.h"
#include "testing/process.h"
#include "testing/sanitized.h"
#include "watcher/tests/live_e2e.h"

namespace {

using namespace std::chrono_literals;
using namespace live_e2e;
using nlohmann::json;
using testing_support::BrowserDesktop;
using testing_support::CallPage;
using testing_support::LiveProgram;

// The name Debian's desktop entry gives Firefox ESR, which voxtrail reports it by.
const std::string firefoxName = "Firefox ESR";

class LiveFirefoxTest : public LiveDesktopTest<Firefox> {};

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
  const auto describe = [&] { return described(events, voxtrail); };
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

// The Meet-like page with captions on: the captions region is what Firefox keeps of who
// speaks, and its newest turn names the speaker.
TEST_F(LiveFirefoxTest, MeetCaptionsNameTheSpeaker) {
  MeetState s = meetState("captions");
  s.page.code = "fir-efox-cap";
  watchSpeakersClosely(*desktop_, s.page, 6, lag, "firefox-captions");
}

// A recording of Firefox holds the page in its polls and replays as it went live: the same
// call, `names` and at least `speakers` speakers (checkReplay).
void recordAndReplay(BrowserDesktop& desktop, const CallPage& page, const std::vector<std::string>& names,
                     const std::string& keptAs, std::optional<size_t> speakers) {
  ASSERT_TRUE(desktop.openCall(page)) << desktop.browser().log();
  const auto file = desktop.home().root() / (keptAs + ".snapshot");
  const auto recorded = record(desktop, file, 10);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  keep(file, "firefox-" + keptAs);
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

  checkReplay(file, page, names, speakers);
}

// The speakers the replay of a page whose tiles show level meters is held to. A sanitizer's
// slow reads let the meters change under a look, which then waits for the next (see above); the
// replay of such a recording may miss a turn, so its speakers are held to the schedule in the
// normal build only.
std::optional<size_t> meteredSpeakers(size_t speakers) {
  return testing_support::sanitized ? std::nullopt : std::optional<size_t>(speakers);
}

TEST_F(LiveFirefoxTest, RecordsTheCallAndItsReplayReportsTheSameCall) {
  recordAndReplay(*desktop_, callPage("rec-fire-fox"), others, "call", meteredSpeakers(2));
}

TEST_F(LiveFirefoxTest, RecordsThePlainPageAndItsReplayReportsTheSameCall) {
  const CallPage page = plainPage("rec-fire-pla");
  recordAndReplay(*desktop_, page, page.names, "plain", meteredSpeakers(2));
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
