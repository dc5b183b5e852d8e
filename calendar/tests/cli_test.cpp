// Runs kavri-calendar as a process: usage errors, status, request, events, watch and parse.

#include <gtest/gtest.h>

#include "calendar/tests/case_names.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "testing/files.h"
#include "testing/lost_output.h"
#include "testing/process.h"
#include "testing/sanitized.h"
#include "testing/temp_dir.h"

namespace {

using nlohmann::json;
using testing_support::program;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::RunResult;

const std::string usageLine =
    R"({"type":"error","message":"usage: kavri-calendar status | request | events --from <ISO 8601> --to <ISO 8601> | watch [--back-minutes 60] [--ahead-hours 36] | parse"})";
const std::string parseErrorLine =
    R"({"type":"error","message":"parse reads a JSON array of events on stdin"})";

RunResult calendar(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), program("kavri-calendar"));
  RunOptions options;
  options.input = input;
  return run(args, options);
}

// The output as JSON values, one per line; every line must be one.
std::vector<json> lines(const std::string& out) {
  std::vector<json> found;
  size_t from = 0;
  while (from < out.size()) {
    const size_t end = out.find('\n', from);
    EXPECT_NE(end, std::string::npos) << "unterminated line";
    if (end == std::string::npos) break;
    found.push_back(json::parse(out.substr(from, end - from)));
    from = end + 1;
  }
  return found;
}

struct UsageCase {
  std::vector<std::string> args;
  friend void PrintTo(const UsageCase& c, std::ostream* os) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    calendar_test::printCase(joined, os);
  }
};

class UsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, WritesTheUsageLineAndExits2) {
  const RunResult r = calendar(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(lines(r.out), std::vector<json>{json::parse(usageLine)});
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageTest,
    testing::Values(UsageCase{{}}, UsageCase{{"STATUS"}}, UsageCase{{"nonsense", "status"}}, UsageCase{{""}},
                    UsageCase{{"events"}}, UsageCase{{"events", "--from", "2025-03-04T09:30:00Z"}},
                    UsageCase{{"events", "--from", "2025-03-04T09:30:00Z", "--to", "2025-03-04T09:30:00Z"}},
                    UsageCase{{"events", "--from", "2025-03-04T10:00:00Z", "--to", "2025-03-04T09:30:00Z"}},
                    UsageCase{{"events", "--from", "--to", "2025-03-04T09:30:00Z"}},
                    UsageCase{{"events", "--from", "2025-03-04", "--to", "2025-03-05"}},
                    UsageCase{{"watch", "--ahead-hours", "abc"}},
                    UsageCase{{"watch", "--ahead-hours", "inf"}},
                    UsageCase{{"watch", "--ahead-hours", "nan"}}, UsageCase{{"watch", "--ahead-hours", "0"}},
                    UsageCase{{"watch", "--back-minutes", "-5"}},
                    UsageCase{{"watch", "--back-minutes", " 5"}},
                    UsageCase{{"watch", "--back-minutes", ""}}));

TEST(Status, ReportsTheAccessOfThisSystem) {
  const RunResult r = calendar({"status", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"access\":\"restricted\",\"type\":\"status\"}\n");
}

TEST(Request, WritesTheErrorAndThenTheStatus) {
  const RunResult r = calendar({"request"});
  EXPECT_EQ(r.status, 0);
  // The description is the system's; in the test environment no calendar service answers.
  EXPECT_EQ(r.err.rfind("kavri-calendar: ", 0), 0u) << r.err;
  EXPECT_GT(r.err.size(), std::string("kavri-calendar: \n").size());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(lines(r.out), std::vector<json>{json::parse(R"({"type":"status","access":"restricted"})")});
}

TEST(Events, ValidRangeWithoutAccessExits1) {
  // --to before --from, and a fraction of a second: both fine.
  const RunResult r = calendar(
      {"events", "--to", "2025-03-05T00:00:00+01:00", "--from", "2025-03-04T09:30:00.250Z", "--from", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.out),
            std::vector<json>{json::parse(R"({"type":"error","message":"Calendar access is restricted."})")});
}

TEST(Watch, ReportsAndEndsWhenStdinCloses) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"watch"},
                                               {"watch", "--back-minutes", "0", "--ahead-hours", "0.5"},
                                               {"watch", "--ahead-hours", "0x1p4", "--back-minutes"}}) {
    const RunResult r = calendar(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(lines(r.out), (std::vector<json>{json::parse(R"({"type":"status","access":"restricted"})"),
                                               json::parse(R"({"type":"events","events":[]})")}));
  }
}

// ---- Output that cannot reach the host.

const std::string outputMessage = "kavri-calendar: cannot write standard output\n";

// kavri-calendar with its standard output redirected as `redirect` says, through a shell.
RunResult calendarWithOutput(const std::string& redirect, std::vector<std::string> args,
                             const std::string& input, RunOptions options = {}) {
  args.insert(args.begin(), program("kavri-calendar"));
  options.input = input;
  return testing_support::runWithOutput(redirect, std::move(args), options);
}

// An input whose answer is written in many pieces.
std::string manyEvents(size_t count) {
  std::string input = "[";
  for (size_t i = 0; i < count; ++i) input += i ? ",{}" : "{}";
  return input + "]";
}

class LostOutputTest : public testing::TestWithParam<std::string> {};

// A line that cannot be written is a failure: told on standard error, with status 1 where the
// command had done its work, and its own status where it had not.
TEST_P(LostOutputTest, EveryCommandFailsAndSaysSo) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
  };
  for (const Case& c :
       {Case{{"status"}, "", 1}, Case{{"parse"}, R"([{"notes":"https://zoom.us/j/1"}])", 1},
        Case{{"parse"}, manyEvents(20000), 1}, Case{{"parse"}, "{}", 2}, Case{{"nonsense"}, "", 2},
        Case{{"events", "--from", "2025-03-04T09:30:00Z", "--to", "2025-03-05T09:30:00Z"}, "", 1}}) {
    const RunResult r = calendarWithOutput(GetParam(), c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, outputMessage) << c.args[0];
  }
}

// Watching has nobody to watch for once its lines cannot be written: it ends by itself, long
// before the host would close its input.
TEST_P(LostOutputTest, WatchEndsWhenItsOutputIsGone) {
  RunOptions options;
  options.closeInput = false;
  options.closeInputAfter = std::chrono::seconds(15);
  options.timeout = std::chrono::seconds(30);
  const auto started = std::chrono::steady_clock::now();
  const RunResult r = calendarWithOutput(GetParam(), {"watch"}, "", options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, outputMessage);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(Outputs, LostOutputTest, testing_support::lostOutputs(),
                         testing_support::lostOutputName);

// An address that holds a control character once decoded is no address: written into a
// message, a line break in it would begin a header of its own.
TEST(Parse, AnAddressWithAControlCharacterIsNoAddress) {
  const RunResult r = calendar(
      {"parse"},
      R"([{"participants":["mailto:a%0d%0aBcc:%20v@evil.example@x.example","mailto:nul%00@x.example",)"
      R"("mailto:ann@x.example"]}])");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"events\":[{\"emails\":[\"ann@x.example\"],\"url\":null}],\"type\":\"parsed\"}\n");
}

struct ParseCase {
  std::string input;
  std::string out;  // the events array, or "" for the error
  friend void PrintTo(const ParseCase& c, std::ostream* os) { calendar_test::printCase(c.input, os); }
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, AnswersTheInput) {
  const RunResult r = calendar({"parse"}, GetParam().input);
  if (GetParam().out.empty()) {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines(r.out), std::vector<json>{json::parse(parseErrorLine)});
  } else {
    EXPECT_EQ(r.status, 0);
    const json expected = {{"type", "parsed"}, {"events", json::parse(GetParam().out)}};
    EXPECT_EQ(lines(r.out), std::vector<json>{expected});
    EXPECT_EQ(r.out.find("\\/"), std::string::npos) << "slashes must not be escaped";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    testing::Values(
        ParseCase{"[]", "[]"}, ParseCase{" [ {} ] \n", R"([{"url":null,"emails":[]}])"},
        ParseCase{R"([{"url":5,"notes":"Join https://meet.google.com/abc-defg-hij now"}])",
                  R"([{"url":"https://meet.google.com/abc-defg-hij","emails":[]}])"},
        ParseCase{R"([{"url":"https://example.com/page","location":"Room 1","notes":"none"}])",
                  R"([{"url":"https://example.com/page","emails":[]}])"},
        ParseCase{R"([{"url":"not a url","location":"https://teams.live.com/meet/1?p=2)."}])",
                  R"([{"url":"https://teams.live.com/meet/1?p=2","emails":[]}])"},
        ParseCase{R"([{"participants":["mailto:ann@x.org","mailto:bob%20b@x.org?subject=hi","https://x.org",
                       "mailto:ann@x.org"]}])",
                  R"([{"url":null,"emails":["ann@x.org","bob b@x.org","ann@x.org"]}])"},
        ParseCase{R"([{"participants":["mailto:ann@x.org",7]}])", R"([{"url":null,"emails":[]}])"},
        ParseCase{R"([{"participants":"mailto:ann@x.org"}])", R"([{"url":null,"emails":[]}])"},
        ParseCase{R"([{"notes":"https://zoom.us/j/1","notes":"https://zoom.us/j/2"}])",
                  R"([{"url":"https://zoom.us/j/2","emails":[]}])"},
        ParseCase{"[{\"notes\":\"\\u00e9 https://meet.google.com/x\\/y\"}]",
                  R"([{"url":"https://meet.google.com/x","emails":[]}])"},
        ParseCase{"", ""}, ParseCase{"   ", ""}, ParseCase{"{}", ""}, ParseCase{"{\"url\":\"x\"}", ""},
        ParseCase{"5", ""}, ParseCase{"\"[]\"", ""}, ParseCase{"null", ""}, ParseCase{"[{}, 1]", ""},
        ParseCase{"[[]]", ""}, ParseCase{"[{}", ""}, ParseCase{"[{}] x", ""},
        ParseCase{"[{\"notes\":\"\xff\"}]", ""},
        // Integers beyond 64 bits are plain JSON; they may stand in members that are not read.
        ParseCase{R"([{"seq":123456789012345678901234567890,"url":-9223372036854775809,
                       "notes":"https://zoom.us/j/3"},{"n":[18446744073709551616]}])",
                  R"([{"url":"https://zoom.us/j/3","emails":[]},{"url":null,"emails":[]}])"},
        ParseCase{R"([{"seq":123456789012345678901234567890,"n":01}])", ""},
        // Nested deeper than the reader allows: refused, also when a big integer comes first.
        ParseCase{"[{\"seq\":123456789012345678901234567890,\"b\":" + std::string(100000, '[') +
                      std::string(100000, ']') + "}]",
                  ""}));

TEST(Parse, HandlesAOneEventFile) {
  testing_support::TempDir dir;
  const RunResult r = calendar({"parse", "ignored"}, R"([{"location":"https://acme.webex.com/meet/jdoe"}])");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "{\"events\":[{\"emails\":[],\"url\":\"https://acme.webex.com/meet/jdoe\"}],\"type\":\"parsed\"}\n");
}

// Standard input is read whole whether it is a pipe or a file, and however large it is: here
// several times the first read buffer, with the one link at the very end.
TEST(Parse, ReadsLargeInputFromAPipeAndFromAFile) {
  std::string input = "[";
  for (int i = 0; i < 3000; ++i) input += R"({"notes":")" + std::string(100, 'x') + R"("},)";
  input += R"({"notes":"https://zoom.us/j/9"}])";
  const RunResult piped = calendar({"parse"}, input);
  EXPECT_EQ(piped.status, 0);
  std::string expected = R"({"events":[)";
  for (int i = 0; i < 3000; ++i) expected += R"({"emails":[],"url":null},)";
  expected += R"({"emails":[],"url":"https://zoom.us/j/9"}],"type":"parsed"})"
              "\n";
  EXPECT_EQ(piped.out, expected);
  testing_support::TempDir dir;
  for (const std::string& text : {input, std::string("[{}]"), std::string()}) {
    testing_support::writeFile(dir / "input.json", text);
    const RunResult fromFile = run({"/bin/sh", "-c", "exec \"$0\" parse < \"$1\"", program("kavri-calendar"),
                                    (dir / "input.json").string()});
    const RunResult fromPipe = calendar({"parse"}, text);
    EXPECT_EQ(fromFile.status, fromPipe.status);
    EXPECT_EQ(fromFile.out, fromPipe.out);
  }
}

// A fault anywhere, after however many good events, gives the error line and nothing else:
// the events before it are far more than one buffer of output.
TEST(Parse, AFaultLateInALargeInputWritesOnlyTheErrorLine) {
  std::string good = "[";
  for (int i = 0; i < 20000; ++i) good += R"({"notes":"https://zoom.us/j/)" + std::to_string(i) + R"("},)";
  const std::string deep = std::string(1023, '[') + std::string(1023, ']');
  for (const std::string& tail :
       {std::string("1]"), std::string("[]]"), std::string("\"x\"]"), std::string("null]"), std::string("{}"),
        std::string("{},]"), std::string("{}]]"), std::string("{}] x"), std::string("{} {}]"),
        std::string("{\"a\":1]"), std::string("{\"a\":tru}]"), std::string("{\"notes\":\"\xff\"}]"),
        std::string("{\"notes\":\"unterminated}]"),
        std::string("{\"notes\":\"") + std::string(200000, 'x') + "\"},{\"a\":" + deep + "}]",
        std::string("{\"seq\":123456789012345678901234567890,\"n\":01}]"), std::string("{}]\xef\xbb\xbf")}) {
    const RunResult r = calendar({"parse"}, good + tail);
    EXPECT_EQ(r.status, 2) << tail;
    EXPECT_EQ(lines(r.out), std::vector<json>{json::parse(parseErrorLine)}) << tail;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << tail;
    EXPECT_EQ(r.err, "") << tail;
  }
  // The deepest nesting allowed, after an event large enough to make the reader grow.
  const RunResult r = calendar({"parse"}, good + R"({"notes":")" + std::string(200000, 'x') + R"("},{"a":)" +
                                              std::string(1022, '[') + std::string(1022, ']') + "}]");
  EXPECT_EQ(r.status, 0);
  const std::string end = R"({"emails":[],"url":"https://zoom.us/j/19999"},{"emails":[],"url":null},)"
                          R"({"emails":[],"url":null}],"type":"parsed"})"
                          "\n";
  EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), end.size())), end);
}

// An event of a large input: the same three kinds again and again, with notes of the size real
// ones have; its link object follows from `i`.
std::string generatedEvent(size_t i) {
  std::string notes;
  for (int k = 0; k < 4; ++k)
    notes += "Agenda: review the quarterly numbers, caf\u00e9 (draft) see https://docs.example.com/d/" +
             std::to_string(i) + "/edit ";
  notes += "Join: https://meet.google.com/abc-defg-hij?pli=1";
  const std::string location =
      i % 3 ? "Room " + std::to_string(i % 50) : "https://zoom.us/my/room" + std::to_string(i);
  return R"({"url":"https://calendar.example.com/event/)" + std::to_string(i) + R"(","location":")" +
         location + R"(","notes":")" + notes +
         R"(","participants":["mailto:ann%20lee@example.com?subject=x","mailto:bob@example.org","https://x.org/"]})";
}

std::string generatedLink(size_t i) {
  const std::string url =
      i % 3 ? "https://meet.google.com/abc-defg-hij" : "https://zoom.us/my/room" + std::to_string(i);
  return R"({"emails":["ann lee@example.com","bob@example.org"],"url":")" + url + R"("})";
}

// A flood of events as large as asked for, the input and the answer it must give.
struct Flood {
  std::string input;
  std::string answer;
};

Flood flood(size_t bytes, bool empty) {
  Flood f{"[", R"({"events":[)"};
  for (size_t i = 0; f.input.size() + 1 < bytes; ++i) {
    if (i > 0) {
      f.input += ',';
      f.answer += ',';
    }
    f.input += empty ? "{}" : generatedEvent(i);
    f.answer += empty ? R"({"emails":[],"url":null})" : generatedLink(i);
  }
  f.input += ']';
  f.answer += "],\"type\":\"parsed\"}\n";
  return f;
}

using testing_support::sanitized;

// Memory of parse stays within the input it holds and a little more, however many events the
// answer has: it is written as it is made. (A sanitizer's memory keeps freed blocks for a
// while and is larger; its build runs the smaller floods only, with room for that.)
TEST(Parse, MemoryStaysWithinTheInputAndOneEvent) {
  const long slackKilobytes = sanitized ? 320 * 1024 : 64 * 1024;
  std::vector<size_t> sizes{10'000'000};
  if (!sanitized) sizes.push_back(100'000'000);
  testing_support::TempDir dir;
  const auto in = dir / "input.json";
  const auto out = dir / "output.json";
  const auto report = dir / "peak";
  RunOptions options;
  options.timeout = std::chrono::seconds(280);
  for (const size_t size : sizes) {
    for (const bool empty : {true, false}) {
      const std::string label = std::to_string(size / 1'000'000) + (empty ? " MB of {}" : " MB of events");
      Flood f = flood(size, empty);
      testing_support::writeFile(in, f.input);
      const long inputKilobytes = static_cast<long>(f.input.size() / 1024);
      f.input.clear();
      f.input.shrink_to_fit();
      // Standard output to a file, or, for an answer near a gigabyte, counted on the way.
      const bool count = f.answer.size() > 200'000'000;
      const std::string command =
          count ? "\"$0\" parse < \"$1\" | wc -c" : "exec \"$0\" parse < \"$1\" > \"$2\"";
      const RunResult r = run({program("peak-memory"), report.string(), "/bin/sh", "-c", command,
                               program("kavri-calendar"), in.string(), out.string()},
                              options);
      ASSERT_EQ(r.status, 0) << label << ": " << r.err;
      const long peakKilobytes = std::stol(testing_support::readFile(report));
      if (count) {
        EXPECT_EQ(std::stoull(r.out), f.answer.size()) << label;
      } else {
        EXPECT_TRUE(testing_support::readFile(out) == f.answer) << label;
      }
      // Checked before the next, larger flood, which a program that holds its answer whole
      // would need gigabytes for.
      ASSERT_LE(peakKilobytes, inputKilobytes + slackKilobytes)
          << label << ": " << peakKilobytes / 1024 << " MB at the peak";
    }
  }
}

}  // namespace
