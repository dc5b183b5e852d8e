// Replay, end to end: the voxtrail binary on small recordings written by hand for each
// rule of the replay, and on generated recordings; and the fast replay against the
// plain one on generated recordings.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/process.h"
#include "watcher/log.h"
#include "watcher/replay.h"
#include "watcher/settings.h"
#include "watcher/tests/replay_capture.h"

namespace voxtrail {
namespace {

using testing_support::program;
using testing_support::readFile;
using testing_support::run;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::writeFile;

const std::string header =
    R"({"format":"voxtrail-snapshot","interval":0.2,"rediscoverEvery":10,"version":1,"polls":[)"
    "\n";

// A snapshot document in the recorder's layout.
std::string document(const std::vector<nlohmann::json>& polls) {
  std::string text = header;
  for (size_t i = 0; i < polls.size(); ++i) {
    if (i > 0) text += ",\n";
    text += polls[i].dump();
  }
  return text + "\n]}\n";
}

std::vector<nlohmann::json> emptyPolls(size_t count) {
  return std::vector<nlohmann::json>(count, nlohmann::json::object());
}

RunResult replayFile(const std::string& content, std::vector<std::string> extra = {}) {
  TempDir dir;
  const std::string path = (dir / "call.snapshot").string();
  writeFile(path, content);
  std::vector<std::string> argv = {program("voxtrail"), "--replay", path};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return run(argv);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The debug lines without their "yyyy-MM-dd HH:mm:ss.SSS " stamps.
std::vector<std::string> notes(const std::string& err) {
  std::vector<std::string> out;
  for (const std::string& line : lines(err)) out.push_back(line.size() > 24 ? line.substr(24) : line);
  return out;
}

// A page at a call address with a leave button: score 3, so a call opens on it, and two
// tiles found by their name markers: Bob Martin in group 100, Carol Jones in group 200.
nlohmann::json callPage() {
  const auto tile = [](int64_t ref, const char* name) {
    return nlohmann::json{
        {"ref", ref},
        {"role", "AXGroup"},
        {"children",
         {{{"ref", ref + 1}, {"role", "AXStaticText"}, {"value", name}, {"classes", {"notranslate"}}}}}};
  };
  return {{"ref", 1},
          {"role", "AXWebArea"},
          {"url", "https://meet.google.com/abc-defg-hij"},
          {"children",
           {{{"ref", 2}, {"role", "AXButton"}, {"desc", "Leave call"}},
            tile(100, "Bob Martin"),
            tile(200, "Carol Jones")}}};
}

nlohmann::json area(const char* app, nlohmann::json tree) {
  return {{"app", app}, {"tree", std::move(tree)}};
}

// ---- Files that are not snapshots.

// One poll whose page is a root with `count` children, each the given node object.
std::string pageOf(size_t count, const std::string& child) {
  std::string children;
  for (size_t i = 0; i < count; ++i) children += (i ? "," : "") + child;
  return "{\"polls\":[{\"areas\":[{\"app\":\"A\",\"tree\":{\"children\":[" + children + "]}}]}]}";
}

// Objects of three bytes each: decoding them would take a hundred times the file.
std::string emptyNodes(size_t count) {
  return pageOf(count, "{}");
}

struct Rejected {
  const char* what;
  std::string content;
};

void PrintTo(const Rejected& rejected, std::ostream* os) {
  *os << rejected.what;
}

class NotASnapshot : public ::testing::TestWithParam<Rejected> {};

TEST(Replay, TheSmallestRecordedNodesAreTaken) {
  TempDir dir;
  const std::string path = (dir / "small.json").string();
  testing_support::writeFile(path, pageOf(5000, R"({"ref":1,"role":"A"})"));
  const auto result = run({program("voxtrail"), "--replay", path});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

TEST_P(NotASnapshot, FailsWithTheMessageAndNoOutput) {
  TempDir dir;
  const std::string path = (dir / "bad.snapshot").string();
  writeFile(path, GetParam().content);
  const RunResult result = run({program("voxtrail"), "--replay", path, "--debug"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "voxtrail: " + path + " is not a snapshot\n");
}

// The valid polls before each fault would print a "mic" line and notes if replay
// started before the whole file was checked.
const std::string micPoll = R"({"mic":["Google Chrome"]})";

INSTANTIATE_TEST_SUITE_P(
    Replay, NotASnapshot,
    ::testing::Values(Rejected{"array", "[]"}, Rejected{"empty", ""}, Rejected{"spaces", "  \n"},
                      Rejected{"number among polls", "{\"polls\":[" + micPoll + ",1,{}]}"},
                      Rejected{"polls an object", R"({"polls":{}})"},
                      Rejected{"no polls", R"({"format":"x"})"}, Rejected{"polls null", R"({"polls":null})"},
                      Rejected{"truncated", header + micPoll + ",\n" + micPoll},
                      Rejected{"bad literal after polls", "{\"polls\":[" + micPoll + "],\"version\":tru}"},
                      Rejected{"bad value in last poll", "{\"polls\":[" + micPoll + ",{\"at\":01}]}"},
                      Rejected{"bad escape in a string", "{\"polls\":[" + micPoll + ",{\"app\":\"\\x\"}]}"},
                      Rejected{"trailing bytes", "{\"polls\":[" + micPoll + "]} x"},
                      Rejected{"two documents", "{\"polls\":[" + micPoll + "]}{}"},
                      Rejected{"missing comma", "{\"polls\":[" + micPoll + " " + micPoll + "]}"},
                      Rejected{"mismatched brackets", "{\"polls\":[" + micPoll + ",{\"a\":[1}]}"},
                      Rejected{"invalid UTF-8", "{\"polls\":[" + micPoll + ",{\"app\":\"\xff\"}]}"},
                      Rejected{"nearly empty objects", emptyNodes(5000)},
                      Rejected{"first polls not an array", R"({"polls":1,"polls":[]})"}),
    [](const ::testing::TestParamInfo<Rejected>& param) {
      std::string name;
      for (const char* c = param.param.what; *c; ++c)
        name.push_back(std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
      return name;
    });

TEST(Replay, MissingFileIsNotASnapshot) {
  TempDir dir;
  const std::string path = (dir / "absent.snapshot").string();
  const RunResult result = run({program("voxtrail"), "--replay", path});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "voxtrail: " + path + " is not a snapshot\n");
}

TEST(Replay, ZeroPollsEndAtOnceWithoutALogLine) {
  TempDir dir;
  const std::string path = (dir / "empty.snapshot").string();
  writeFile(path, header + "\n]}\n");
  const std::string logPath = (dir / "voxtrail.log").string();
  const RunResult result = run({program("voxtrail"), "--replay", path, "--debug", "--log", logPath});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(logPath), "");
}

TEST(Replay, DuplicatePollsKeysTakeTheFirst) {
  const RunResult result = replayFile("{\"polls\":[" + micPoll + "],\"polls\":7}");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "{\"apps\":[\"Google Chrome\"],\"type\":\"mic\"}\n");
}

// ---- The order and cadence of the detector's calls.

TEST(Replay, MicrophoneOnlyOnEveryFifthPollAndBeforeDiscovery) {
  std::vector<nlohmann::json> polls = emptyPolls(11);
  polls[0] = {{"at", 1000}, {"mic", {"A"}}};
  polls[5] = {{"at", 2000}, {"mic", {"A", 3}}};  // not a list of text: no update
  polls[7] = {{"at", 3000}, {"mic", {"B"}}};     // 7 is no multiple of 5: never used
  polls[10] = {{"at", 4000}, {"mic", {"C"}}, {"meetTabs", {"Google Chrome"}}};
  const RunResult result = replayFile(document(polls), {"--debug"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(lines(result.out),
            (std::vector<std::string>{R"({"apps":["A"],"type":"mic"})", R"({"apps":["C"],"type":"mic"})"}));
  // The second "in call" note has the same text as the first, so it is not repeated.
  EXPECT_EQ(notes(result.err), (std::vector<std::string>{
                                   "started: replay of 11 polls, ignoring no name",
                                   "mic apps: A",
                                   "meet tabs: 0 in front",
                                   "in call: no, no Meet tab",
                                   "mic apps: C",
                                   "meet tabs: 0 in front, a tab titled Meet in Google Chrome",
                               }));
}

TEST(Replay, TheStartedNoteSaysWhetherANameIsIgnoredButNotWhich) {
  const RunResult result = replayFile(document(emptyPolls(1)), {"--debug", "--ignore", "Alice Smith"});
  EXPECT_EQ(result.status, 0);
  ASSERT_FALSE(notes(result.err).empty());
  EXPECT_EQ(notes(result.err)[0], "started: replay of 1 polls, ignoring your name");
  EXPECT_EQ(result.err.find("Alice"), std::string::npos);
}

// An open call whose page is gone on poll 10 while its browser uses the microphone:
// without "meetTabs" the call goes on behind another tab; with an empty list the rule
// does not apply and the call is only in doubt. Both hide the view; the notes differ.
TEST(Replay, MissingMeetTabsIsAbsentNotEmpty) {
  for (const bool withTabs : {false, true}) {
    std::vector<nlohmann::json> polls = emptyPolls(11);
    polls[0] = {{"at", 1000},
                {"mic", {"Google Chrome"}},
                {"meetTabs", {"Google Chrome"}},
                {"areas", {area("Google Chrome", callPage())}}};
    polls[10] = {{"at", 5000}, {"areas", nlohmann::json::array()}};
    if (withTabs) polls[10]["meetTabs"] = nlohmann::json::array();
    const RunResult result = replayFile(document(polls), {"--debug"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{
                                     R"({"apps":["Google Chrome"],"type":"mic"})",
                                     R"({"names":["Bob Martin","Carol Jones"],"open":true,"type":"meet"})",
                                     R"({"at":5000,"hidden":true,"type":"view"})",
                                 }));
    const std::vector<std::string> got = notes(result.err);
    const std::vector<std::string> tail(got.end() - 3, got.end());
    if (withTabs) {
      EXPECT_EQ(tail, (std::vector<std::string>{
                          "meet tabs: 0 in front", "in call: unsure, looking again (no Meet tab)",
                          "view: the call's tab is hidden (not found): the speaker stands"}));
    } else {
      EXPECT_EQ(tail, (std::vector<std::string>{
                          "meet tabs: 0 in front",
                          "in call: yes, its tab is not in front and Google Chrome uses a "
                          "microphone (no Meet tab)",
                          "view: the call's tab is hidden (not in front): the speaker stands"}));
    }
  }
}

// Poll 0 opens the call on the page with Bob's tile in group 100. On polls 1 and 2 a
// second area also holds a node 100 whose small inner element grows: the lookup answers
// with that later node, so Bob's tile changes twice and he becomes the speaker on poll 2
// (unless the call's tab is reported behind).
std::vector<nlohmann::json> sharedRefPolls() {
  std::vector<nlohmann::json> polls;
  polls.push_back({{"at", 1000}, {"areas", {area("Google Chrome", callPage())}}});
  for (int i = 1; i <= 2; ++i) {
    const nlohmann::json other = {
        {"ref", 900},
        {"role", "AXWebArea"},
        {"children",
         {{{"ref", 100},
           {"role", "AXGroup"},
           {"children", {{{"ref", 901}, {"role", "AXImage"}, {"frame", {0, 0, 10, 10 + i}}}}}}}}};
    polls.push_back({{"at", 1000 + 200 * i},
                     {"areas", {area("Google Chrome", callPage()), area("Google Chrome", other)}}});
  }
  return polls;
}

const std::string opened = R"({"names":["Bob Martin","Carol Jones"],"open":true,"type":"meet"})";

TEST(Replay, TheLaterAreaWinsASharedRef) {
  const RunResult result = replayFile(document(sharedRefPolls()));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(lines(result.out),
            (std::vector<std::string>{opened, R"({"at":1400,"name":"Bob Martin","type":"speaker"})"}));
}

TEST(Replay, InFrontIsTrueUnlessRecordedAsFalse) {
  struct Case {
    nlohmann::json inFront;  // null: the key is left out
    std::string last;
  };
  const std::vector<Case> cases = {
      {nullptr, R"({"at":1400,"name":"Bob Martin","type":"speaker"})"},
      {"no", R"({"at":1400,"name":"Bob Martin","type":"speaker"})"},
      {true, R"({"at":1400,"name":"Bob Martin","type":"speaker"})"},
      {false, R"({"at":1400,"hidden":true,"type":"view"})"},
  };
  for (const Case& c : cases) {
    std::vector<nlohmann::json> polls = sharedRefPolls();
    if (!c.inFront.is_null()) polls[2]["inFront"] = c.inFront;
    const RunResult result = replayFile(document(polls));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{opened, c.last})) << c.inFront.dump();
  }
}

TEST(Replay, AreasWithoutATreeObjectAreLeftOut) {
  std::vector<nlohmann::json> polls = emptyPolls(1);
  polls[0]["areas"] = {{{"app", "Google Chrome"}, {"tree", "page"}}, {{"tree", callPage()}}};
  const RunResult result = replayFile(document(polls), {"--debug"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(lines(result.out), std::vector<std::string>{opened});
  // The one area left has no "app": the empty text.
  EXPECT_EQ(notes(result.err)[1], "meet tabs: 1 in front ()");
}

// ---- Generated recordings.

std::string generate(const TempDir& dir, const std::vector<std::string>& options) {
  const std::string path = (dir / "generated.snapshot").string();
  std::vector<std::string> argv = {program("make-recording"), "--out", path};
  argv.insert(argv.end(), options.begin(), options.end());
  testing_support::RunOptions slow;
  slow.timeout = std::chrono::seconds(120);  // sanitizer builds are slow
  const RunResult made = run(argv, slow);
  EXPECT_EQ(made.status, 0) << made.err;
  return path;
}

// examples/call.snapshot is `make-recording --seed 5 --polls 120 --tiles 4 --nodes 0`:
// a join screen on polls 0 to 11, the call from poll 12 with the user Alice, Bob and
// Zoë, Anna from poll 48 (her tile's hover label "anna lee" comes first), Bob gone from
// poll 90, the call's tab behind another one on polls 66 to 80, the "You left" screen
// from poll 95; Chrome uses the microphone from poll 9 to 99, Voice Memos on 30 to 39.
TEST(Replay, TheShippedExampleShowsACallItsPeopleAndItsSpeakers) {
  // Found from this file, so the test runs from any folder.
  const std::filesystem::path example =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "examples" /
      "call.snapshot";
  const RunResult result = run({program("voxtrail"), "--replay", example.string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  std::vector<std::string> calls;
  std::vector<bool> hidden;
  std::set<std::string> speakers;
  for (const std::string& line : lines(result.out)) {
    const nlohmann::json event = nlohmann::json::parse(line);
    if (event["type"] == "speaker") {
      if (event["name"].is_string()) speakers.insert(event["name"].get<std::string>());
    } else if (event["type"] == "view") {
      hidden.push_back(event["hidden"].get<bool>());
    } else {
      calls.push_back(line);
    }
  }
  EXPECT_EQ(calls, (std::vector<std::string>{
                       R"({"apps":[],"type":"mic"})",                                           // poll 0
                       R"({"apps":["Google Chrome"],"type":"mic"})",                            // poll 10
                       R"({"names":["Bob Martin","Zoë Ångström"],"open":true,"type":"meet"})",  // poll 20
                       R"({"apps":["Google Chrome","Voice Memos"],"type":"mic"})",              // poll 30
                       R"({"apps":["Google Chrome"],"type":"mic"})",                            // poll 40
                       R"({"names":["anna lee","Bob Martin","Zoë Ångström"],"open":true,"type":"meet"})",
                       R"({"names":["anna lee","Zoë Ångström"],"open":true,"type":"meet"})",  // poll 90
                       R"({"apps":[],"type":"mic"})",                                         // poll 100
                       R"({"names":[],"open":false,"type":"meet"})",                          // poll 110
                   }));
  // Behind another tab on poll 70, back on poll 90; in doubt on poll 100, closed on 110.
  EXPECT_EQ(hidden, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(speakers, (std::set<std::string>{"Bob Martin", "Zoë Ångström", "anna lee"}));
}

TEST(Replay, FastReplayMatchesThePlainOne) {
  const std::vector<std::vector<std::string>> recordings = {
      {"--seed", "1", "--polls", "200", "--nodes", "100"},
      {"--seed", "2", "--polls", "160", "--tiles", "8", "--nodes", "300"},
      {"--seed", "3", "--polls", "120", "--tiles", "2", "--nodes", "50"},
      {"--seed", "4", "--polls", "151", "--tiles", "16", "--nodes", "100"},
  };
  for (const auto& options : recordings) {
    TempDir dir;
    simdjson::padded_string bytes;
    ASSERT_EQ(simdjson::padded_string::load(generate(dir, options)).get(bytes), simdjson::SUCCESS);
    for (const char* ignore : {"", "bob martin"}) {
      Settings settings;
      settings.ignore = ignore;
      const Captured fast = capture(replaySnapshot, bytes, settings);
      const Captured plain = capture(replaySnapshotPlainly, bytes, settings);
      EXPECT_EQ(fast.status, 0);
      EXPECT_EQ(fast.status, plain.status);
      EXPECT_EQ(fast.out, plain.out) << options[1];
      EXPECT_EQ(fast.err, plain.err) << options[1];
      if (settings.ignore.empty()) {
        EXPECT_NE(fast.out.find("\"speaker\""), std::string::npos) << options[1];
      }
    }
  }
}

TEST(Replay, FastReplayAgreesOnTheDepthThatStillParses) {
  // The whole document may nest 1,024 levels deep, counting the levels around the nested
  // value: five inside a poll's tree, one in another member of the document.
  for (const bool inPoll : {true, false}) {
    const int around = inPoll ? 5 : 1;
    for (int depth = 1012; depth <= 1026; ++depth) {
      const std::string deep = std::string(depth, '[') + std::string(depth, ']');
      const std::string text = "{\"polls\":[{\"mic\":[],\"areas\":[{\"tree\":" + (inPoll ? deep : "{}") +
                               "}]}],\"x\":" + (inPoll ? "1" : deep) + "}";
      const simdjson::padded_string bytes(text);
      const Captured fast = capture(replaySnapshot, bytes, Settings{});
      const Captured plain = capture(replaySnapshotPlainly, bytes, Settings{});
      EXPECT_EQ(fast.status, depth + around <= 1024 ? 0 : 2) << depth << " " << inPoll;
      EXPECT_EQ(fast.status, plain.status) << depth << " " << inPoll;
      EXPECT_EQ(fast.out, plain.out) << depth;
    }
  }
}

}  // namespace
}  // namespace voxtrail
