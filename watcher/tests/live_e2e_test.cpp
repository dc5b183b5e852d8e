// voxtrail against a real browser on a private desktop. In both Chromium and Firefox ESR
// (LiveDesktopTest): live watching of the fixture call page (the call, its speakers as the page's
// schedule has them, the call's tab going behind another one and coming back, the end when
// standard input closes), a join and a leave beside a long chat, a busy call and a page of
// plain boxes. In Chromium only (LiveBrowserTest): the Meet-like page in each of its states
// and recordings with their replay. Firefox's own tests are in live_e2e_firefox_test.cpp.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "testing/browser.h"
#include "testing/files.h"
#include "testing/live_program.h"
#include "testing/process.h"
#include "watcher/tests/live_e2e.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::BrowserDesktop;
using testing_support::BrowserKind;
using testing_support::CallPage;
using testing_support::LiveProgram;
using namespace live_e2e;

using Browsers = ::testing::Types<Chromium, Firefox>;
TYPED_TEST_SUITE(LiveDesktopTest, Browsers);

TYPED_TEST(LiveDesktopTest, WatchesTheCallItsSpeakersAndItsTab) {
  BrowserDesktop& desktop = this->desktop();
  const CallPage page = callPage("abc-defg-hij");
  const auto call = desktop.openCall(page);
  ASSERT_TRUE(call) << desktop.browser().log();

  const auto log = desktop.home().root() / "voxtrail.log";
  LiveProgram voxtrail({testing_support::program("voxtrail"), "--log", log.string()}, desktop.environment(),
                       desktop.home().root() / "voxtrail.err");
  ASSERT_TRUE(voxtrail.started());
  std::vector<json> events;
  const auto describe = [&] { return described(events, voxtrail, log); };

  // The call: found on the first discovery polls, with the other participants' names.
  const std::optional<json> meet = until(
      voxtrail, events, [](const json& e) { return e["type"] == "meet"; }, 30s);
  ASSERT_TRUE(meet) << describe();
  EXPECT_EQ((*meet)["open"], true);
  EXPECT_EQ((*meet)["names"], json(others));

  // Speakers as the page's schedule has them, four turns.
  size_t named = 0;
  until(
      voxtrail, events,
      [&](const json& e) { return e["type"] == "speaker" && e["name"].is_string() && ++named == 4; }, 30s);
  EXPECT_GE(checkedSpeakers(events, page).size(), 4u) << describe();

  // Another tab in front: the call's tab is hidden (Firefox keeps the call's document, but it
  // is no longer shown). Brought back at once, before a second discovery without the page
  // could close the call. Firefox opens no data: address in a tab, so it is given a page of
  // the served folder.
  const size_t before = events.size();
  std::string notes = "data:text/html,<title>Notes</title><p>notes</p>";
  if (TypeParam::kind == BrowserKind::firefox) {
    testing_support::writeFile(desktop.home().root() / "site" / "notes.html",
                               "<title>Notes</title><p>notes</p>");
    notes = desktop.servedUrl("notes.html");
  }
  const auto other = desktop.browser().openTab(notes);
  ASSERT_TRUE(other);
  const std::optional<json> hidden = until(
      voxtrail, events, [](const json& e) { return e["type"] == "view" && e["hidden"] == true; }, 15s);
  ASSERT_TRUE(desktop.browser().activate(*call));
  ASSERT_TRUE(hidden) << describe();
  const std::optional<json> shown = until(
      voxtrail, events, [](const json& e) { return e["type"] == "view" && e["hidden"] == false; }, 15s);
  ASSERT_TRUE(shown) << describe();
  EXPECT_GE((*shown)["at"].get<int64_t>(), (*hidden)["at"].get<int64_t>());
  for (size_t i = before; i < events.size(); ++i)
    EXPECT_NE(events[i]["type"], "meet") << "the call was given up: " << events[i].dump();

  // Back in front, speakers are reported again once the tiles' history has been rebuilt.
  const size_t back = events.size();
  const std::optional<json> again = until(
      voxtrail, events, [](const json& e) { return e["type"] == "speaker" && e["name"].is_string(); }, 15s);
  EXPECT_TRUE(again) << describe();
  checkedSpeakers(std::vector<json>(events.begin() + static_cast<std::ptrdiff_t>(back), events.end()), page);

  // Closing standard input ends it with status 0.
  voxtrail.closeInput();
  EXPECT_EQ(voxtrail.wait(5s), 0) << describe();
  if (TypeParam::kind == BrowserKind::chromium) {
    EXPECT_THAT(testing_support::readFile(log), ::testing::HasSubstr("accessibility: allowed"));
  }
}

// Beside a long chat (`longChat` messages), which a look reads only in part once the call is known:
// someone joining and someone leaving are in the "meet" of the look after it.
TYPED_TEST(LiveDesktopTest, AJoinAndALeaveBesideALongChatAreInTheNextLook) {
  watchJoinAndLeaveBesideALongChat(this->desktop(), "lon-gcha-tjn");
}

// A busy call: notices, reactions and raised hands are no names, and where the browser does
// not show who speaks, still no speaker is guessed.
TYPED_TEST(LiveDesktopTest, MeetBusyCallNeverNamesANoticeAReactionOrARaisedHand) {
  watchBusyCall(this->desktop(), "bus-ycal-lch", TypeParam::showsMeetSpeakers);
}

// A page of plain boxes: each tile's name, button and level meter inside the tile's own box.
// Firefox keeps no object for such a box: there they stand side by side under the grid, and
// only their places on the screen tell whose they are.
TYPED_TEST(LiveDesktopTest, PlainBoxTilesFollowTheSpeakerClosely) {
  watchSpeakersClosely(this->desktop(), plainPage("pla-inbo-xes"), 6, 1500,
                       std::string(TypeParam::tag) + "-plain");
}

class LiveBrowserTest : public LiveDesktopTest<Chromium> {};

TEST_F(LiveBrowserTest, RecordsTheCallAndItsReplayReportsTheSameCall) {
  const CallPage page = callPage("rec-ordi-ngs");
  ASSERT_TRUE(desktop_->openCall(page));

  const auto file = desktop_->home().root() / "call.snapshot";
  const auto recorded = record(*desktop_, file, 10);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  keep(file, "call");

  // The summary line.
  const auto summary = event(recorded.out);
  ASSERT_TRUE(summary) << recorded.out;
  EXPECT_EQ(recorded.out.back(), '\n');
  EXPECT_EQ(recorded.out.find('\n'), recorded.out.size() - 1) << recorded.out;
  EXPECT_EQ((*summary)["type"], "snapshot");
  EXPECT_EQ((*summary)["file"], file.string());
  EXPECT_EQ((*summary)["tabs"], 1);
  const int polls = (*summary)["polls"];
  EXPECT_GE(polls, 10);
  EXPECT_LE(polls, 51);

  // The file: owner read and write only, the header line, one poll a line, the closing line.
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::string text = testing_support::readFile(file);
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line,
            R"({"format":"voxtrail-snapshot","interval":0.2,"rediscoverEvery":10,"version":1,"polls":[)");
  int lines = 0;
  bool last = false;
  while (std::getline(in, line)) {
    if (line == "]}") {
      last = true;
      break;
    }
    if (!line.empty() && line.back() == ',') line.pop_back();
    const json poll = json::parse(line, nullptr, false);
    ASSERT_TRUE(poll.is_object()) << line.substr(0, 200);
    ++lines;
    ASSERT_TRUE(poll["areas"].is_array());
    ASSERT_EQ(poll["areas"].size(), 1u) << "poll " << lines;
    const json& area = poll["areas"][0];
    EXPECT_EQ(area["app"], "Chromium Web Browser");
    EXPECT_EQ(area["tree"]["role"], "AXWebArea");
    EXPECT_THAT(area["tree"]["url"].get<std::string>(),
                ::testing::StartsWith("https://meet.google.com/rec-ordi-ngs/call.html"));
    EXPECT_EQ(poll["meetTabs"], json({"Chromium Web Browser"}));
    EXPECT_TRUE(poll["mic"].is_array());
  }
  EXPECT_TRUE(last) << "no closing line";
  EXPECT_EQ(lines, polls);
  EXPECT_TRUE(json::parse(text, nullptr, false).is_object());

  // The replay: the same call and speakers that follow the page's schedule.
  checkReplay(file, page, others, 2);
}

// A recording beside a long chat holds the page in every poll from the first that has it: a
// look slowed by the page's size does not leave the browser out of the polls after it. (The
// browser may still be building the tree of the chat it was just given at the first poll.)
TEST_F(LiveBrowserTest, RecordsTheCallBesideALongChatInEveryPoll) {
  CallPage page = callPage("lon-gcha-rec");
  page.messages = longChat;
  ASSERT_TRUE(desktop_->openCall(page));
  const auto file = desktop_->home().root() / "long-chat.snapshot";
  const auto recorded = record(*desktop_, file, 6);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  std::istringstream in(testing_support::readFile(file));
  std::string line;
  std::getline(in, line);
  int polls = 0, empty = 0;
  while (std::getline(in, line) && line != "]}") {
    if (!line.empty() && line.back() == ',') line.pop_back();
    const json poll = json::parse(line, nullptr, false);
    ASSERT_TRUE(poll.is_object());
    const bool shown = poll["areas"].size() == 1;
    if (polls == 0 && !shown) continue;
    ++polls;
    if (!shown) ++empty;
  }
  EXPECT_GE(polls, 3);
  EXPECT_EQ(empty, 0) << "of " << polls << " polls";
}

TEST_F(LiveBrowserTest, MeetGrid) {
  watchMeetState(*desktop_, meetState("grid"));
}

TEST_F(LiveBrowserTest, MeetPinnedWithTheOthersInAStrip) {
  watchMeetState(*desktop_, meetState("pinned"));
}

// One participant in the spotlight, the others not shown, while the People and chat panels
// open and close: the spotlight tile shrinks and grows, and only speaks when its person does.
TEST_F(LiveBrowserTest, MeetSpotlightWithPanelsOpeningAndClosing) {
  MeetState s = meetState("spotlight", {{"panels", "1"}, {"panel", "2500"}});
  s.shown = {"Alice Smith"};
  watchMeetState(*desktop_, s, 6);
}

TEST_F(LiveBrowserTest, MeetSomeonePresenting) {
  watchMeetState(*desktop_, meetState("presenting"));
}

TEST_F(LiveBrowserTest, MeetLiveCaptionsOn) {
  watchMeetState(*desktop_, meetState("captions"));
}

TEST_F(LiveBrowserTest, MeetPeopleAndChatPanelsOpeningAndClosing) {
  watchMeetState(*desktop_, meetState("panels", {{"panel", "2500"}}), 5);
}

// Twelve in the call: seven others shown, the user, and an overflow tile "5 others".
TEST_F(LiveBrowserTest, MeetTwelveWithAnOverflowTile) {
  MeetState s = meetState("many", {{"visible", "8"}});
  s.page.names = {"Alice Smith", "Bob Martin", "Chen Wei",    "Dev Patel", "Eva Novak", "Femi Okafor",
                  "Gus Berg",    "Hana Sato",  "Ines Duarte", "Jon Ek",    "Kai Lund",  "Lea Roth"};
  s.shown = {s.page.names.begin(), s.page.names.begin() + 7};
  s.page.speakers = s.shown;
  watchMeetState(*desktop_, s);
}

TEST_F(LiveBrowserTest, MeetInGerman) {
  watchMeetState(*desktop_, meetState("grid", {{"lang", "de"}}));
}

// Every obfuscated class name and jsname / jscontroller token renamed: the same events.
TEST_F(LiveBrowserTest, MeetWithEveryObfuscatedTokenRenamed) {
  watchMeetState(*desktop_, meetState("grid", {{"tokens", "7"}}));
}

// One participant in the spotlight, the others without a tile, the People panel open and the
// captions on: the captions name the others when they speak, from the people the panel lists,
// and "meet" still names only the one shown.
TEST_F(LiveBrowserTest, MeetSpotlightWithCaptionsNamesTheOthersFromTheCaptions) {
  MeetState s = meetState("spotlight", {{"captions", "1"}, {"open", "people"}});
  s.page.code = "spo-tcap-tio";
  watchSpeakersClosely(*desktop_, s.page, 6, lag, "chromium-spotlight-captions",
                       std::vector<std::string>{"Alice Smith"});
}

// Twelve in the call, seven others shown and "5 others" in an overflow tile, the People panel
// open and the captions on: those past the tiles are named from the captions too.
TEST_F(LiveBrowserTest, MeetTwelveWithCaptionsNamesThosePastTheTiles) {
  MeetState s =
      meetState("many", {{"visible", "8"}, {"captions", "1"}, {"open", "people"}, {"everyone", "1"}});
  s.page.code = "man-ycap-tio";
  s.page.names = {"Alice Smith", "Bob Martin", "Chen Wei",    "Dev Patel", "Eva Novak", "Femi Okafor",
                  "Gus Berg",    "Hana Sato",  "Ines Duarte", "Jon Ek",    "Kai Lund",  "Lea Roth"};
  watchSpeakersClosely(*desktop_, s.page, 6, lag, "chromium-many-captions",
                       std::vector<std::string>(s.page.names.begin(), s.page.names.begin() + 7));
}

TEST_F(LiveBrowserTest, MeetALongNameCutShortInTheStripIsAName) {
  MeetState s = longNameState();
  s.page.code = "lon-gnam-ech";
  watchMeetState(*desktop_, s);
}

// Recordings of the busy states and of the page of plain boxes, for the tests on recorded
// pages and the benchmarks: each holds the call page in every poll.
TEST_F(LiveBrowserTest, RecordsTheBusyStatesAndThePlainPage) {
  MeetState busy = meetState("grid", {{"busy", "1"}, {"joiner", "Priya Raman"}, {"join", "3000"}});
  busy.page.code = "rec-busy-cal";
  MeetState longName = longNameState();
  longName.page.code = "rec-long-nam";
  const CallPage plain = plainPage("rec-chro-pla");
  for (const auto& [page, kept] :
       {std::pair{busy.page, "chromium-busy"}, std::pair{longName.page, "chromium-long-name"},
        std::pair{plain, "chromium-plain"}}) {
    const json snapshot = recordPage(*desktop_, page, kept, 8);
    ASSERT_TRUE(snapshot.is_object()) << kept;
    for (const json& poll : snapshot["polls"]) EXPECT_EQ(poll["areas"].size(), 1u) << kept;
  }
}

}  // namespace
