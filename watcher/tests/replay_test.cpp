// Replay, end to end: the voxtrail binary on small recordings written by hand for each
// rule of the replay, and on generated recordings; and the streaming replay against the
// plain one, in one read and in small pieces, on generated recordings in any layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/log.h"
#include "shared/settings.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/sanitized.h"
#include "testing/temp_dir.h"
#include "watcher/replay.h"
#include "watcher/tests/replay_capture.h"

namespace voxtrail {
namespace {

using testing_support::lines;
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

// The replays in memory, the plain one among them, reject the same files.
TEST_P(NotASnapshot, EveryReplayRejectsIt) {
  const simdjson::padded_string bytes(GetParam().content);
  for (const Replayer replayer : {replaySnapshot, replayInPieces, replaySnapshotPlainly}) {
    const Captured result = capture(replayer, bytes, Settings{});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "voxtrail: recording is not a snapshot\n");
  }
}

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
  const std::filesystem::path example = testing_support::sourceFile("examples/call.snapshot");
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

// The settings that change what the detector reads and notes: the ignored name, one
// tile-finding strategy, and a probe class on the tile's root, on an inner node of every
// tile, or on an inner node of the speaker's tile only.
struct Variant {
  std::string ignore;
  std::optional<std::string> only;
  std::string probeClass = "kssMZb";

  Settings settings() const {
    Settings settings;
    settings.debug = true;
    settings.ignore = ignore;
    settings.only = only;
    settings.probeClass = probeClass;
    return settings;
  }
};

std::ostream& operator<<(std::ostream& os, const Variant& variant) {
  return os << "ignore '" << variant.ignore << "' strategy " << variant.only.value_or("(all)") << " probe "
            << variant.probeClass;
}

const std::vector<Variant> variants = {
    {},
    {"bob martin", std::nullopt, "kssMZb"},
    {"", "class", "kssMZb"},
    {"", "layout", "kssMZb"},
    {"", "labels", "kssMZb"},
    {"", "repeated", "kssMZb"},
    {"", "labels", "oZRSLe"},
    {"", std::nullopt, "notranslate"},
    {"", "labels", "gjg47c"},
};

// Generated recordings of calls with a few or many tiles and small or large pages; one
// test each, so that they run side by side.
class GeneratedRecording : public ::testing::TestWithParam<std::vector<std::string>> {};

INSTANTIATE_TEST_SUITE_P(
    Replay, GeneratedRecording,
    ::testing::Values(
        std::vector<std::string>{"--seed", "1", "--polls", "200", "--nodes", "100"},
        std::vector<std::string>{"--seed", "2", "--polls", "160", "--tiles", "8", "--nodes", "300"},
        std::vector<std::string>{"--seed", "3", "--polls", "120", "--tiles", "2", "--nodes", "50"},
        std::vector<std::string>{"--seed", "4", "--polls", "151", "--tiles", "16", "--nodes", "100"}));

TEST_P(GeneratedRecording, StreamingReplayMatchesThePlainOne) {
  const std::vector<std::string>& options = GetParam();
  TempDir dir;
  simdjson::padded_string bytes;
  ASSERT_EQ(simdjson::padded_string::load(generate(dir, options)).get(bytes), simdjson::SUCCESS);
  for (const Variant& variant : variants) {
    const Settings settings = variant.settings();
    const Captured streaming = capture(replaySnapshot, bytes, settings);
    const Captured plain = capture(replaySnapshotPlainly, bytes, settings);
    EXPECT_EQ(streaming.status, 0);
    EXPECT_EQ(streaming.status, plain.status);
    EXPECT_EQ(streaming.out, plain.out) << options[1] << " " << variant;
    EXPECT_EQ(streaming.err, plain.err) << options[1] << " " << variant;
    if (variant.ignore.empty() && !variant.only) {
      EXPECT_NE(streaming.out.find("\"speaker\""), std::string::npos) << options[1];
    }
  }
  const Captured pieces = capture(replayInPieces, bytes, variants[0].settings());
  const Captured plain = capture(replaySnapshotPlainly, bytes, variants[0].settings());
  EXPECT_EQ(pieces.status, 0);
  EXPECT_EQ(pieces.out, plain.out) << options[1];
  EXPECT_EQ(pieces.err, plain.err) << options[1];
}

// The recording as a person might leave it after editing it by hand: every value on a
// line of its own and indented, CRLF line ends, spaces around the separators, and keys and
// texts written with escapes the recorder does not use. Strings are kept as they are.
std::string relaidOut(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  bool inString = false, escaped = false;
  int depth = 0;
  const auto newline = [&] { out += "\r\n" + std::string(static_cast<size_t>(2 * depth), ' '); };
  // Escapes the recorder never writes: in the keys "ref" and "role", and in a name.
  const auto rewrite = [&](size_t& at, const std::string& from, const char* to) {
    if (text.compare(at, from.size(), from) != 0) return false;
    out += to;
    at += from.size() - 1;
    return true;
  };
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (c == 'M' && rewrite(at, "Martin", "M\\u0061rtin")) continue;
      out.push_back(c);
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"':
        if (rewrite(at, "\"ref\"", "\"r\\u0065f\"") || rewrite(at, "\"role\"", "\"\\u0072ole\"")) break;
        inString = true;
        out.push_back(c);
        break;
      case '{':
      case '[':
        out.push_back(c);
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out += " ,";
        newline();
        break;
      case ':':
        out += " :\t";
        break;
      case '\n':
        break;
      default:
        out.push_back(c);
    }
  }
  return out + "\r\n\r\n";
}

TEST(Replay, ARecordingReplaysTheSameInAnyLayout) {
  TempDir dir;
  const std::string path = generate(dir, {"--seed", "2", "--polls", "120", "--tiles", "5", "--nodes", "200"});
  const std::string compact = readFile(path);
  const std::string edited = relaidOut(compact);
  ASSERT_NE(edited.find("\"r\\u0065f\" :\t"), std::string::npos);
  ASSERT_NE(edited.find("M\\u0061rtin"), std::string::npos);
  const RunResult want = replayFile(compact, {"--debug"});
  EXPECT_EQ(want.status, 0);
  EXPECT_NE(want.out.find("Bob Martin"), std::string::npos);
  const RunResult got = replayFile(edited, {"--debug"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(lines(got.out), lines(want.out));
  EXPECT_EQ(notes(got.err), notes(want.err));
  const simdjson::padded_string bytes(edited);
  const Captured plain = capture(replaySnapshotPlainly, bytes, Settings{});
  const Captured pieces = capture(replayInPieces, bytes, Settings{});
  EXPECT_EQ(plain.out, want.out);
  EXPECT_EQ(pieces.out, want.out);
  EXPECT_EQ(pieces.err, plain.err);
}

// A recording of several megabytes, larger than the read buffer and than the part of the
// held output kept in memory, spoilt only in its very last bytes: when its polls are
// read, the replay has long produced events and notes, and none of them may come out.
TEST(Replay, NothingIsWrittenBeforeTheEndShowsASnapshot) {
  TempDir dir;
  const std::string path = generate(dir, {"--seed", "3", "--polls", "400", "--tiles", "6", "--nodes", "800"});
  const std::string good = readFile(path);
  ASSERT_GT(good.size(), 2 * readBuffer);
  ASSERT_EQ(good.substr(good.size() - 4), "\n]}\n");
  for (const std::string& tail : {std::string("\n]}x"), std::string("\n]"), std::string("\n],\"v\":01}")}) {
    const std::string bad = good.substr(0, good.size() - 4) + tail;
    writeFile(path, bad);
    const std::string logPath = (dir / "voxtrail.log").string();
    const RunResult result = run({program("voxtrail"), "--replay", path, "--debug", "--log", logPath});
    EXPECT_EQ(result.status, 2) << tail;
    EXPECT_EQ(result.out, "") << tail;
    EXPECT_EQ(result.err, "voxtrail: " + path + " is not a snapshot\n") << tail;
    EXPECT_EQ(readFile(logPath), "") << tail;
  }
  // The same file whole writes its events, and the notes a debug run shows, to the log.
  writeFile(path, good);
  const std::string logPath = (dir / "whole.log").string();
  const RunResult result = run({program("voxtrail"), "--replay", path, "--log", logPath});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("\"speaker\""), std::string::npos);
  EXPECT_NE(readFile(logPath).find(" started: replay of 400 polls"), std::string::npos);
}

// A long document made on the fly, never whole in memory: the replay reads it through
// its buffer without ever asking for more than the buffer holds.
TEST(Replay, TheReadBufferDoesNotGrowWithTheFile) {
  const std::string head = header;
  std::string poll = nlohmann::json{{"areas", {area("Google Chrome", callPage())}}, {"mic", {"A"}}}.dump();
  poll.insert(poll.size() - 1, ",\"pad\":\"" + std::string(4000, 'x') + "\"");
  const size_t polls = 5000;
  std::string stream;
  size_t made = 0, largest = 0, total = 0;
  const ReadBytes read = [&](char* into, size_t size) -> std::optional<size_t> {
    largest = std::max(largest, size);
    if (stream.empty()) {
      if (made == 0) stream = head;
      if (made < polls) stream += (made > 0 ? ",\n" : "") + poll;
      if (made == polls) stream = "\n]}\n";
      if (made > polls) return 0;
      ++made;
    }
    const size_t count = std::min(size, stream.size());
    std::memcpy(into, stream.data(), count);
    stream.erase(0, count);
    total += count;
    return count;
  };
  char* outText = nullptr;
  size_t outSize = 0;
  std::FILE* out = open_memstream(&outText, &outSize);
  std::FILE* err = std::tmpfile();
  int status = -1;
  {
    Log log;
    status = replayStream(read, "generated", Settings{}, log, out, err);
  }
  std::fclose(out);
  const std::string events(outText, outSize);
  std::free(outText);
  std::fclose(err);
  EXPECT_EQ(status, 0);
  EXPECT_GT(total, 20 * readBuffer);
  EXPECT_LE(largest, readBuffer);
  EXPECT_EQ(lines(events), (std::vector<std::string>{R"({"apps":["A"],"type":"mic"})", opened}));
}

// The guard against polls of nearly empty objects holds per poll: such objects spread
// over many polls are taken, however few bytes each has; in one poll, they are taken up to
// 1,024 objects and then one per 16 bytes of the poll, and no more.
TEST(Replay, TheGuardCountsTheObjectsOfEachPoll) {
  std::string spread = header;
  for (int i = 0; i < 4000; ++i)
    spread += std::string(i ? ",\n" : "") + R"({"areas":[{"tree":{"children":[{},{}]}}]})";
  spread += "\n]}\n";
  const RunResult spreadOut = replayFile(spread);
  EXPECT_EQ(spreadOut.status, 0);
  EXPECT_EQ(spreadOut.err, "");

  bool taken = false, flipped = false;
  for (size_t count = 1230; count < 1290; ++count) {
    const std::string text = pageOf(count, "{}");
    // The one poll, from its '{' to its '}'; its objects are the poll, the area, the tree
    // and the children.
    const size_t bytes = text.size() - std::string("{\"polls\":[]}").size();
    const bool within = count + 3 <= 1024 + bytes / 16;
    const simdjson::padded_string padded(text);
    const Captured streaming = capture(replaySnapshot, padded, Settings{});
    const Captured plain = capture(replaySnapshotPlainly, padded, Settings{});
    EXPECT_EQ(streaming.status, within ? 0 : 2) << count;
    EXPECT_EQ(plain.status, streaming.status) << count;
    taken = taken || within;
    flipped = flipped || !within;
  }
  EXPECT_TRUE(taken && flipped);
}

// A call page with Dana Ray's tile (ref 300), whose name is written twice: inside a
// tile-shaped group (ref 310) that is far smaller than the tile, where the climb from
// that name stops, and in the tile's own corner, from where it climbs to the tile. So
// the tile is followed through the group and then the tile that holds it. The group
// carries the probe class and a small box (ref 313) that moves on odd polls.
nlohmann::json nestedRefsPage(int poll) {
  const auto text = [](int64_t ref, double y) {
    return nlohmann::json{
        {"ref", ref}, {"role", "AXStaticText"}, {"value", "Dana Ray"}, {"frame", {10, y, 100, 20}}};
  };
  const nlohmann::json group = {
      {"ref", 310},
      {"role", "AXGroup"},
      {"classes", {"kssMZb", "DJUG7x"}},
      {"frame", {0, 100, 200, 150}},
      {"children",
       {text(311, 210), {{"ref", 313}, {"role", "AXImage"}, {"frame", {150, 110, 10 + poll % 2, 10}}}}}};
  const nlohmann::json tile = {
      {"ref", 300},
      {"role", "AXGroup"},
      {"frame", {0, 100, 400, 300}},
      {"children",
       {group,
        text(320, 370),
        {{"ref", 330}, {"role", "AXButton"}, {"title", "More options for Dana Ray"}}}}};
  nlohmann::json page = callPage();
  page["children"].push_back(tile);
  return page;
}

TEST(Replay, ANodeReachedThroughTwoFollowedRefsIsOneNode) {
  std::vector<nlohmann::json> polls;
  for (int i = 0; i < 12; ++i)
    polls.push_back({{"at", 1000 + 200 * i}, {"areas", {area("Google Chrome", nestedRefsPage(i))}}});
  const simdjson::padded_string bytes(document(polls));
  for (const Variant& variant : variants) {
    const Captured streaming = capture(replaySnapshot, bytes, variant.settings());
    const Captured plain = capture(replaySnapshotPlainly, bytes, variant.settings());
    EXPECT_EQ(streaming.status, 0);
    EXPECT_EQ(streaming.out, plain.out) << variant;
    EXPECT_EQ(streaming.err, plain.err) << variant;
  }
  // With the labels strategy Dana's is the one tile and the group is its first node, so
  // the probe says "root" on every poll: the group reached again inside the tile is the
  // same node. Dana becomes the speaker, so there is a later probe note.
  Variant labels;
  labels.only = "labels";
  const Captured streaming = capture(replaySnapshot, bytes, labels.settings());
  std::vector<std::string> probes;
  for (const std::string& note : notes(streaming.err))
    if (note.rfind("probe: ", 0) == 0) probes.push_back(note);
  const std::string prefix = "probe: kssMZb: tile 1 of 1: root; yours: not found; speaking here: ";
  EXPECT_EQ(probes, (std::vector<std::string>{prefix + "nobody", prefix + "tile 1"}));
}

// ---- What a document may hold that a recorder never writes.

// Two polls that open the call: what a document built around them must replay as.
std::vector<nlohmann::json> twoCallPolls() {
  return {{{"at", 1000}, {"areas", {area("Google Chrome", callPage())}}, {"mic", {"A"}}},
          {{"at", 1200}, {"areas", {area("Google Chrome", callPage())}}}};
}

void expectSameReplay(const std::string& text, const std::string& like, const std::string& what) {
  const simdjson::padded_string bytes(text), reference(like);
  const Captured expected = capture(replaySnapshotPlainly, reference, Settings{});
  ASSERT_EQ(expected.status, 0) << what;
  for (const Replayer replayer : {replaySnapshot, replayInPieces, replaySnapshotPlainly}) {
    const Captured result = capture(replayer, bytes, Settings{});
    EXPECT_EQ(result.status, 0) << what;
    EXPECT_EQ(result.out, expected.out) << what;
    EXPECT_EQ(result.err, expected.err) << what;
  }
}

TEST(Replay, AByteOrderMarkBeforeTheDocumentIsReadPast) {
  const std::string plain = document(twoCallPolls());
  expectSameReplay("\xEF\xBB\xBF" + plain, plain, "a mark");
  const RunResult result = replayFile("\xEF\xBB\xBF" + plain);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find(opened), std::string::npos);
  // Only at the very start, and only the whole mark.
  for (const std::string& bad :
       {" \xEF\xBB\xBF" + plain, "\xEF\xBB" + plain, "\xEF\xBB\xBF\xEF\xBB\xBF" + plain}) {
    for (const Replayer replayer : {replaySnapshot, replayInPieces, replaySnapshotPlainly})
      EXPECT_EQ(capture(replayer, simdjson::padded_string(bad), Settings{}).status, 2);
  }
}

// A number the parser cannot hold is plain JSON: it reads as the nearest it can, as a poll's
// "at" and a node's "ref" clamp any number beyond the 64-bit range.
TEST(Replay, NumbersBeyondWhatTheParserHoldsAreClamped) {
  const auto withAt = [](const std::string& at) {
    std::string text = document(twoCallPolls());
    text.replace(text.find("\"at\":1200"), 9, "\"at\":" + at);
    return text;
  };
  expectSameReplay(withAt("18446744073709551616"), withAt("9223372036854775807"), "2^64");
  expectSameReplay(withAt("-1" + std::string(40, '0')), withAt("-9223372036854775808"), "-10^40");
  expectSameReplay(withAt("1e400"), withAt("9223372036854775807"), "1e400");
  std::string inHeader = document(twoCallPolls());
  inHeader.replace(inHeader.find("\"version\":1"), 11, "\"version\":1" + std::string(30, '0'));
  expectSameReplay(inHeader, document(twoCallPolls()), "in the header");
  // A frame of such numbers is out of range, as any of more than a million.
  std::string framed = document(twoCallPolls());
  framed.replace(framed.find("\"ref\":2,"), 8, "\"ref\":2,\"frame\":[1e400,0,18446744073709551616,1],");
  expectSameReplay(framed, document(twoCallPolls()), "a frame");
  // A malformed number is still no number.
  for (const Replayer replayer : {replaySnapshot, replayInPieces, replaySnapshotPlainly})
    EXPECT_EQ(capture(replayer, simdjson::padded_string(withAt("018446744073709551616")), Settings{}).status,
              2);
  const RunResult result = replayFile(withAt("18446744073709551616"));
  EXPECT_EQ(result.status, 0) << result.err;
}

// A string of several megabytes outside the polls is judged in pieces: a cut inside a
// character, an escape or an escaped surrogate pair would refuse a string that is valid.
TEST(Replay, ALongStringIsJudgedAsTheParserWouldJudgeItWhole) {
  const std::string valid[] = {"\xC3\xA9",     "\\n", "\\uD83D\\uDE00",   "\\ud83d\\ude00",
                               "\xE2\x82\xAC", "a",   "\xF0\x9F\x98\x80", "\\u00e9"};
  const auto longText = [](const std::string& unit) {
    std::string text;
    while (text.size() < 3'000'000) text += unit;
    return text;
  };
  const std::string polls = document(twoCallPolls());
  const auto withMember = [&](const std::string& member) { return "{" + member + "," + polls.substr(1); };
  for (const std::string& unit : valid) {
    const std::string text = longText(unit);
    expectSameReplay(withMember("\"x\":\"" + text + "\""), polls, "value of " + unit);
    expectSameReplay(withMember("\"" + text + "\":1"), polls, "key of " + unit);
  }
  // Each fault in the middle of a long string, and near its end.
  const std::string faults[] = {"\\uD83Dx", "\\uDE00", "\x01", "\xFF", "\\x", "\xC3", "\\uD83D\\uD83D"};
  for (const std::string& fault : faults) {
    for (const size_t at : {size_t{1'500'000}, size_t{2'999'000}}) {
      std::string text = longText("ab");
      text.insert(at, fault);
      for (const std::string& bad :
           {withMember("\"x\":\"" + text + "\""), withMember("\"" + text + "\":1")}) {
        for (const Replayer replayer : {replaySnapshot, replayInPieces, replaySnapshotPlainly})
          EXPECT_EQ(capture(replayer, simdjson::padded_string(bad), Settings{}).status, 2) << at;
      }
    }
  }
}

using testing_support::sanitized;

// Memory follows the largest value, not the file: blanks between polls, between members of
// the document and after its end cost nothing, and a long string outside the polls about its
// own size. (A sanitizer keeps freed blocks for a while: its build runs smaller files.)
TEST(Replay, BlanksCostNoMemoryAndALongStringAboutItsSize) {
  const size_t size = sanitized ? 32 << 20 : 128 << 20;
  const long slack = sanitized ? 64 * 1024 : 32 * 1024;  // kilobytes
  const long perByte = sanitized ? 3 : 1;                // a grown buffer's old blocks are kept too
  TempDir dir;
  const auto path = dir / "recording.snapshot";
  const auto report = dir / "peak";
  testing_support::RunOptions options;
  options.timeout = std::chrono::seconds(120);
  const auto peakOf = [&](const std::string& text) {
    writeFile(path, text);
    const RunResult result = run(
        {program("peak-memory"), report.string(), program("voxtrail"), "--replay", path.string()}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(opened), std::string::npos);
    return std::stol(readFile(report));
  };
  const std::string polls = document(twoCallPolls());
  const long reference = peakOf(polls);
  const std::string blanks(size, ' ');
  const std::string between = polls.substr(0, polls.find(",\n")) + blanks + polls.substr(polls.find(",\n"));
  const std::string members = "{\"format\":\"voxtrail-snapshot\"," + blanks + polls.substr(1);
  for (const auto& [what, text] :
       {std::pair<const char*, const std::string&>{"between polls", between}, {"between members", members}}) {
    EXPECT_LE(peakOf(text), reference + slack) << what;
  }
  EXPECT_LE(peakOf(polls + blanks), reference + slack) << "after the end";
  const std::string string = "{\"x\":\"" + std::string(size, 'a') + "\"," + polls.substr(1);
  EXPECT_LE(peakOf(string), reference + perByte * static_cast<long>(size / 1024) + slack) << "a long string";
}

TEST(Replay, StreamingReplayAgreesOnTheDepthThatStillParses) {
  // The whole document may nest 1,024 levels deep, counting the levels around the nested
  // value: five inside a poll's tree, one in another member of the document.
  for (const bool inPoll : {true, false}) {
    const int around = inPoll ? 5 : 1;
    for (int depth = 1012; depth <= 1026; ++depth) {
      const std::string deep = std::string(depth, '[') + std::string(depth, ']');
      const std::string text = "{\"polls\":[{\"mic\":[],\"areas\":[{\"tree\":" + (inPoll ? deep : "{}") +
                               "}]}],\"x\":" + (inPoll ? "1" : deep) + "}";
      const simdjson::padded_string bytes(text);
      const Captured plain = capture(replaySnapshotPlainly, bytes, Settings{});
      EXPECT_EQ(plain.status, depth + around <= 1024 ? 0 : 2) << depth << " " << inPoll;
      for (const Replayer replayer : {replaySnapshot, replayInPieces}) {
        const Captured streaming = capture(replayer, bytes, Settings{});
        EXPECT_EQ(streaming.status, plain.status) << depth << " " << inPoll;
        EXPECT_EQ(streaming.out, plain.out) << depth;
      }
    }
  }
}

}  // namespace
}  // namespace voxtrail
