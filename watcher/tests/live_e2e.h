#pragma once
// What the end-to-end tests of voxtrail against a real browser share: the browsers and the
// fixture that gives a test suite its desktop, the fixture pages and their schedules, the
// tolerances of following a speaker, the check of a Meet state, recording and replaying.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/browser.h"
#include "testing/files.h"
#include "testing/live_program.h"
#include "testing/needs.h"
#include "testing/process.h"
#include "testing/sanitized.h"

// The browsers voxtrail is watched in, as the types the tests of both run over (at global
// scope, so that such a test's name reads "LiveDesktopTest.Name<Firefox>").
struct Chromium {
  static constexpr testing_support::BrowserKind kind = testing_support::BrowserKind::chromium;
  // The start of the names of its tests' pages and outputs.
  static constexpr const char* tag = "chromium";
  // Whether it shows who speaks on the Meet-like page, whose speaking shows only in plain flex
  // boxes.
  static constexpr bool showsMeetSpeakers = true;
  // Where a failing test leaves what the screen showed: this, the test's name, ".png".
  static constexpr const char* screenshot = "voxtrail-e2e-";
};

struct Firefox {
  static constexpr testing_support::BrowserKind kind = testing_support::BrowserKind::firefox;
  static constexpr const char* tag = "firefox";
  // Firefox keeps no objects for plain flex boxes.
  static constexpr bool showsMeetSpeakers = false;
  static constexpr const char* screenshot = "voxtrail-e2e-firefox-";
};

namespace live_e2e {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::BrowserDesktop;
using testing_support::CallPage;
using testing_support::LiveProgram;

// One private desktop with `Browser` (Chromium or Firefox above) for a whole test suite.
template <typename Browser>
class LiveDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing_support::BrowserOptions options;
    options.kind = Browser::kind;
    desktop_ = std::make_unique<BrowserDesktop>(options);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  void SetUp() override { KAVRI_NEEDS(*desktop_); }
  void TearDown() override {
    if (HasFailure() && desktop_ && !desktop_->unavailable()) {
      // What the screen showed, for the one reading the failure.
      const auto shot =
          std::filesystem::temp_directory_path() /
          (Browser::screenshot +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".png");
      if (desktop_->screenshot(shot)) std::cerr << "screen: " << shot << "\n";
    }
  }
  BrowserDesktop& desktop() { return *desktop_; }

  static inline std::unique_ptr<BrowserDesktop> desktop_;
};

inline const std::vector<std::string> others{"Alice Smith", "Bob Martin", "Chen Wei"};
// The messages of the long chat beside a call: 3,000, a page of about 15,000 elements; 300
// where a sanitizer slows voxtrail so much that its first look at the whole page would run
// past a look's bounds. Either is a list that a look reads in part once the call is known.
inline constexpr int longChat = testing_support::sanitized ? 300 : 3000;

// The fixture page with its three others and the user, each speaking 4 seconds in turn: long
// enough for voxtrail to follow on a loaded machine.
inline CallPage callPage(const std::string& code) {
  CallPage page;
  page.code = code;
  page.names = others;
  page.slot = 4000;
  return page;
}

// How long after the page switches speakers voxtrail may still name the one before: a few
// polls of changes have to pass before change counting lets go of the last speaker.
inline constexpr int64_t lag = 2500;
// How long before the switch it may already name the next one: a poll's time is taken as the
// poll starts, and the page is read during the poll.
inline constexpr int64_t lead = 500;

// Now, as the events' "at" counts: milliseconds since 1970.
inline int64_t wallMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline std::optional<json> event(const std::string& line) {
  json parsed = json::parse(line, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("type")) return std::nullopt;
  return parsed;
}

// Reads voxtrail's events into `seen` until one satisfies `wanted`, for at most `timeout`.
inline std::optional<json> until(LiveProgram& voxtrail, std::vector<json>& seen,
                                 const std::function<bool(const json&)>& wanted,
                                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto line = voxtrail.nextLine(left);
    if (!line) break;
    const auto e = event(*line);
    EXPECT_TRUE(e) << "not an event: " << *line;
    if (!e) continue;
    seen.push_back(*e);
    if (wanted(*e)) return e;
  }
  return std::nullopt;
}

// What a failing test shows of a run of voxtrail: its events so far, its log (where it writes
// one) and its standard error.
inline std::string described(const std::vector<json>& events, const LiveProgram& voxtrail,
                             const std::optional<std::filesystem::path>& log = std::nullopt) {
  std::string text = "events:\n";
  for (const json& e : events) text += e.dump() + "\n";
  if (log) text += "log:\n" + testing_support::readFile(*log);
  return text + "stderr:\n" + voxtrail.errorOutput();
}

// The names of the "speaker" events among `events`, each checked against the page's
// schedule at its time; consecutive names follow the page's order.
inline std::vector<std::string> checkedSpeakers(const std::vector<json>& events, const CallPage& page) {
  std::vector<std::string> names;
  for (const json& e : events) {
    if (e["type"] != "speaker" || !e["name"].is_string()) continue;
    const std::string name = e["name"];
    const int64_t at = e["at"];
    EXPECT_TRUE(name == page.speakerAt(at) || name == page.speakerAt(at - lag) ||
                name == page.speakerAt(at + lead))
        << name << " at " << at << ", when the page had " << page.speakerAt(at);
    // A name the page does not have (it failed above) has no place in its order.
    const auto last =
        names.empty() ? page.names.end() : std::find(page.names.begin(), page.names.end(), names.back());
    if (last != page.names.end()) {
      const auto next = last + 1 == page.names.end() ? page.names.begin() : last + 1;
      EXPECT_EQ(name, *next) << "after " << names.back();
    }
    names.push_back(name);
  }
  return names;
}

// The page built the way the Meet web client builds it (testing/fixtures/meet/call.html), in
// one of its states; Chen Wei is muted (his tile shows the "mic_off" glyph) and unmutes to
// speak. `shown` are the others the page shows; the schedule is `page.speakerAt`, and who
// voxtrail can follow speaking at a moment is that name when shown, else nobody.
struct MeetState {
  CallPage page;
  std::vector<std::string> shown;
};

inline MeetState meetState(const std::string& state,
                           std::vector<std::pair<std::string, std::string>> extra = {}) {
  MeetState made;
  made.page.fixture = "meet/call.html";
  made.page.code = "mee-tsta-tes";
  made.page.names = others;
  made.page.slot = 4000;  // as long as the fixture's: followable on a loaded machine
  made.page.extra = {{"state", state}, {"muted", "Chen Wei"}};
  made.page.extra.insert(made.page.extra.end(), extra.begin(), extra.end());
  made.shown = others;
  return made;
}

inline std::optional<std::string> followable(const MeetState& s, int64_t at) {
  const std::string& name = s.page.speakerAt(at);
  if (std::find(s.shown.begin(), s.shown.end(), name) == s.shown.end()) return std::nullopt;
  return name;
}

inline std::string speakerText(const std::optional<std::string>& name) {
  return name ? *name : "nobody";
}

// Runs voxtrail with no options on the state's page for `turns` slots of the schedule, which
// must hold at least three changes of who can be followed, and checks what every state must
// show: the "meet" names are exactly the others shown, every "meet" event has them (a panel
// opening or closing adds no other names), and "speaker" follows the schedule within
// `lag` of each change.
inline void watchMeetState(BrowserDesktop& desktop, const MeetState& s, int turns = 4) {
  ASSERT_TRUE(desktop.openCall(s.page)) << desktop.browser().log();
  const auto log = desktop.home().root() / "voxtrail-meet.log";
  LiveProgram voxtrail({testing_support::program("voxtrail"), "--log", log.string()}, desktop.environment(),
                       desktop.home().root() / "voxtrail-meet.err");
  ASSERT_TRUE(voxtrail.started());
  std::vector<json> events;
  const auto describe = [&] { return described(events, voxtrail); };
  const auto read = [&](std::chrono::milliseconds span) {
    const auto deadline = std::chrono::steady_clock::now() + span;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const auto line = voxtrail.nextLine(left);
      if (!line) break;
      const auto e = event(*line);
      EXPECT_TRUE(e) << "not an event: " << *line;
      if (e) events.push_back(*e);
    }
  };
  // The call and its first speaker, then `turns` changes of speaker.
  const auto first = [&] {
    return std::find_if(events.begin(), events.end(), [](const json& e) { return e["type"] == "speaker"; });
  };
  for (int i = 0; i < 60 && first() == events.end(); ++i) read(500ms);
  ASSERT_NE(first(), events.end()) << describe();
  const int64_t start = (*first())["at"];
  read(std::chrono::milliseconds(s.page.slot * turns + lag + 500));
  const int64_t end = wallMilliseconds();
  voxtrail.closeInput();
  EXPECT_EQ(voxtrail.wait(5s), 0) << describe();

  size_t meets = 0;
  for (const json& e : events) {
    if (e["type"] != "meet") continue;
    ++meets;
    EXPECT_EQ(e["open"], true) << describe();
    EXPECT_EQ(e["names"], json(s.shown)) << describe();
  }
  EXPECT_EQ(meets, 1u) << describe();

  // Who voxtrail says speaks at a moment: the last "speaker" event at or before it.
  const auto saidAt = [&](int64_t at) {
    std::optional<std::string> said;
    for (const json& e : events) {
      if (e["type"] != "speaker" || e["at"].get<int64_t>() > at) continue;
      said = e["name"].is_string() ? std::optional<std::string>(e["name"].get<std::string>()) : std::nullopt;
    }
    return said;
  };
  // Each change of who can be followed: followed within `lag`.
  int changes = 0;
  for (int64_t change = (start / s.page.slot + 1) * s.page.slot; change + lag <= end; change += s.page.slot) {
    const auto before = followable(s, change - 1), after = followable(s, change);
    if (before == after) continue;
    ++changes;
    EXPECT_EQ(speakerText(saidAt(change + lag)), speakerText(after))
        << "at " << change + lag << ", " << lag << " ms after the page changed to " << speakerText(after)
        << "\n"
        << describe();
  }
  EXPECT_GE(changes, 3) << describe();
  // And no "speaker" event names anyone the page did not show speaking about then.
  for (const json& e : events) {
    if (e["type"] != "speaker") continue;
    const int64_t at = e["at"];
    const std::optional<std::string> name =
        e["name"].is_string() ? std::optional<std::string>(e["name"].get<std::string>()) : std::nullopt;
    EXPECT_TRUE(name == followable(s, at) || name == followable(s, at - lag) ||
                name == followable(s, at + lead))
        << speakerText(name) << " at " << at << "\n"
        << describe();
  }
}

// The call page of plain boxes (testing/fixtures/plain/call.html), five others and the user,
// each speaking 3 seconds in turn.
inline CallPage plainPage(const std::string& code) {
  CallPage page;
  page.fixture = "plain/call.html";
  page.code = code;
  page.names = {"Anna Keller", "Bob Martin", "Chen Wei", "Dora Quist", "Emil Brandt"};
  page.slot = 3000;
  return page;
}

// How long after each change of who speaks the "speaker" event naming the new one came, in
// milliseconds, for every change within `events` after the first speaker; a change never
// followed counts as -1. `at` of an event is when its poll began, so a poll that began just
// before the change and read the page after it may name the new speaker a little early:
// that counts as 0.
inline std::vector<int64_t> followDelays(const std::vector<json>& events, const CallPage& page, int64_t end) {
  std::vector<int64_t> delays;
  std::optional<int64_t> first;
  for (const json& e : events)
    if (e["type"] == "speaker" && e["name"].is_string()) {
      first = e["at"].get<int64_t>();
      break;
    }
  if (!first) return delays;
  for (int64_t change = (*first / page.slot + 1) * page.slot; change + page.slot / 2 <= end;
       change += page.slot) {
    const std::string& who = page.speakerAt(change);
    std::optional<int64_t> seen;
    for (const json& e : events) {
      if (e["type"] != "speaker" || !e["name"].is_string() || e["name"] != who) continue;
      const int64_t at = e["at"];
      if (at < change - lead || at >= change + page.slot) continue;
      seen = std::max<int64_t>(0, at - change);
      break;
    }
    delays.push_back(seen.value_or(-1));
  }
  return delays;
}

// Watches `page` for `turns` slots: "meet" names `shown` once (the page's others unless
// given), every "speaker" names whom the schedule has, and every change of speaker is followed
// within `within` ms. Returns the delays (followDelays).
inline std::vector<int64_t> watchSpeakersClosely(
    BrowserDesktop& desktop, const CallPage& page, int turns, int64_t within, const std::string& tag,
    std::optional<std::vector<std::string>> shown = std::nullopt) {
  std::vector<int64_t> delays;
  if (!desktop.openCall(page)) {
    ADD_FAILURE() << desktop.browser().log();
    return delays;
  }
  LiveProgram voxtrail({testing_support::program("voxtrail")}, desktop.environment(),
                       desktop.home().root() / ("voxtrail-" + tag + ".err"));
  if (!voxtrail.started()) {
    ADD_FAILURE() << "voxtrail did not start";
    return delays;
  }
  std::vector<json> events;
  const auto describe = [&] { return described(events, voxtrail); };
  const auto meet = until(
      voxtrail, events, [](const json& e) { return e["type"] == "meet"; }, 30s);
  EXPECT_TRUE(meet) << describe();
  if (meet) {
    EXPECT_EQ((*meet)["names"], json(shown.value_or(page.names))) << describe();
  }
  const auto spoken = until(
      voxtrail, events, [](const json& e) { return e["type"] == "speaker" && e["name"].is_string(); }, 30s);
  EXPECT_TRUE(spoken) << describe();
  until(
      voxtrail, events, [](const json&) { return false; }, std::chrono::milliseconds(page.slot * turns));
  const int64_t end = wallMilliseconds();
  voxtrail.closeInput();
  EXPECT_EQ(voxtrail.wait(5s), 0) << describe();
  size_t meets = 0;
  for (const json& e : events) meets += e["type"] == "meet";
  EXPECT_EQ(meets, 1u) << describe();
  checkedSpeakers(events, page);
  delays = followDelays(events, page, end);
  EXPECT_GE(delays.size(), static_cast<size_t>(turns - 1)) << describe();
  for (int64_t d : delays) {
    EXPECT_GE(d, 0) << "a change of speaker never followed\n" << describe();
    EXPECT_LE(d, within) << describe();
  }
  std::string line = tag + ": followed after";
  for (int64_t d : delays) line += " " + std::to_string(d);
  std::cout << line << " ms\n";
  return delays;
}

// Records `seconds` of what the desktop shows into `file` with `voxtrail --snapshot`, within a
// minute.
inline testing_support::RunResult record(BrowserDesktop& desktop, const std::filesystem::path& file,
                                         int seconds) {
  testing_support::RunOptions options;
  options.environment = desktop.environment();
  options.timeout = 60s;
  return testing_support::run({testing_support::program("voxtrail"), "--snapshot", file.string(), "--seconds",
                               std::to_string(seconds)},
                              options);
}

// Keeps the recording `file` as voxtrail-e2e-AS.snapshot in the temporary folder, for the one
// reading a failure and as where new recordings for the tests' data are taken from.
inline void keep(const std::filesystem::path& file, const std::string& as) {
  const auto kept = std::filesystem::temp_directory_path() / ("voxtrail-e2e-" + as + ".snapshot");
  std::filesystem::copy_file(file, kept, std::filesystem::copy_options::overwrite_existing);
}

// Records `seconds` of `page` and keeps the file as `keptAs` (keep). Returns the snapshot,
// parsed.
inline json recordPage(BrowserDesktop& desktop, const CallPage& page, const std::string& keptAs,
                       int seconds) {
  if (!desktop.openCall(page)) {
    ADD_FAILURE() << desktop.browser().log();
    return json();
  }
  const auto file = desktop.home().root() / (keptAs + ".snapshot");
  const auto recorded = record(desktop, file, seconds);
  EXPECT_EQ(recorded.status, 0) << recorded.err;
  keep(file, keptAs);
  return json::parse(testing_support::readFile(file), nullptr, false);
}

// A recording of `page` replays as it went live: the call opens once and stays open through
// the recording, with `names`, and at least `speakers` "speaker" events follow the page's
// schedule (checkedSpeakers); absent, the speakers are not checked.
inline void checkReplay(const std::filesystem::path& file, const CallPage& page,
                        const std::vector<std::string>& names, std::optional<size_t> speakers) {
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

// A busy call on the Meet-like page's grid: reactions, raised hands and their notices every
// few seconds, and Priya Raman joining and leaving every 6 seconds. `speakers`: whether the
// browser shows who speaks on this page (Chromium does, Firefox keeps nothing of it); either
// way, nobody is named who does not speak then.
inline void watchBusyCall(BrowserDesktop& desktop, const std::string& code, bool speakers) {
  const std::string joiner = "Priya Raman";
  MeetState s = meetState("grid", {{"busy", "1"}, {"joiner", joiner}, {"join", "6000"}});
  s.page.code = code;
  ASSERT_TRUE(desktop.openCall(s.page)) << desktop.browser().log();
  LiveProgram voxtrail({testing_support::program("voxtrail")}, desktop.environment(),
                       desktop.home().root() / ("voxtrail-busy-" + code + ".err"));
  ASSERT_TRUE(voxtrail.started());
  std::vector<json> events;
  const auto describe = [&] { return described(events, voxtrail); };
  until(
      voxtrail, events, [](const json&) { return false; }, 28s);
  voxtrail.closeInput();
  EXPECT_EQ(voxtrail.wait(5s), 0) << describe();
  std::vector<std::string> with = others;
  with.insert(with.begin() + 3, joiner);  // "Priya Raman" sorts after "Chen Wei"
  size_t withJoiner = 0, without = 0;
  for (const json& e : events) {
    if (e["type"] != "meet") continue;
    EXPECT_EQ(e["open"], true) << describe();
    // A notice, a reaction or a raised hand is never a name.
    if (e["names"] == json(with)) {
      ++withJoiner;
    } else {
      EXPECT_EQ(e["names"], json(others)) << describe();
      ++without;
    }
  }
  EXPECT_GE(withJoiner, 1u) << describe();
  EXPECT_GE(without, 1u) << describe();
  size_t named = 0;
  for (const json& e : events) {
    if (e["type"] != "speaker") continue;
    const int64_t at = e["at"];
    const std::optional<std::string> name =
        e["name"].is_string() ? std::optional<std::string>(e["name"].get<std::string>()) : std::nullopt;
    named += name.has_value();
    // Where the page shows nothing of who speaks, a muted person's unmuting and a hand raised
    // on their tile may still add up to a turn of theirs; nobody after it is no fault there.
    if (!name && !speakers) continue;
    // Never one who only reacts, raises a hand or joins.
    EXPECT_TRUE(name == followable(s, at) || name == followable(s, at - lag) ||
                name == followable(s, at + lead))
        << speakerText(name) << " at " << at << "\n"
        << describe();
  }
  if (speakers) {
    EXPECT_GE(named, 4u) << describe();
  }
}

// A 43-character name, cut by an ellipsis in a 137-pixel tile of the strip beside someone who
// presents, with the People panel open (or not): the text's box may run past the tile.
inline MeetState longNameState(bool panel = true) {
  MeetState s = meetState("presenting", {{"strip", "137"}});
  if (panel) s.page.extra.emplace_back("open", "people");
  s.page.names = {"Alice Smith", "Bartholomew Alexander Fitzgerald-Montgomery", "Chen Wei"};
  s.shown = s.page.names;
  return s;
}

// The fixture page beside a long chat (`longChat` messages), which a look reads only in part once the
// call is known: someone joining and someone leaving at one moment are in the "meet" of the
// look after it.
inline void watchJoinAndLeaveBesideALongChat(BrowserDesktop& desktop, const std::string& code) {
  CallPage page = callPage(code);
  page.messages = longChat;
  const int64_t changeAt = wallMilliseconds() + 30000;
  page.extra = {{"changeAt", std::to_string(changeAt)}, {"joins", "Zoe Quinn"}, {"leaves", "Bob Martin"}};
  ASSERT_TRUE(desktop.openCall(page)) << desktop.browser().log();
  const auto log = desktop.home().root() / "long-chat.log";
  LiveProgram voxtrail({testing_support::program("voxtrail"), "--log", log.string()}, desktop.environment(),
                       desktop.home().root() / "long-chat.err");
  std::vector<json> events;
  const auto describe = [&] { return described(events, voxtrail, log); };
  const auto meet = until(
      voxtrail, events, [](const json& e) { return e["type"] == "meet"; }, 30s);
  ASSERT_TRUE(meet) << describe();
  EXPECT_EQ((*meet)["names"], json(others));
  ASSERT_LT(wallMilliseconds(), changeAt - 4000) << "found too late to watch the change";
  // The first "meet" after it has both changes at once.
  const auto changed = until(
      voxtrail, events, [](const json& e) { return e["type"] == "meet"; }, 30s);
  const int64_t seen = wallMilliseconds();
  ASSERT_TRUE(changed) << describe();
  EXPECT_EQ((*changed)["open"], true);
  EXPECT_EQ((*changed)["names"], json({"Alice Smith", "Chen Wei", "Zoe Quinn"})) << describe();
  // The next look after the change comes within a discovery period (ten polls) and takes its
  // own time; two periods leave room for a loaded machine.
  EXPECT_LE(seen, changeAt + 4500) << describe();
  voxtrail.closeInput();
  EXPECT_EQ(voxtrail.wait(5s), 0);
}

}  // namespace live_e2e
