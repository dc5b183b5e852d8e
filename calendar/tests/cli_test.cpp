// Runs kavri-calendar as a process: usage errors, status, request, events, watch and parse.

#include <gtest/gtest.h>

#include "calendar/tests/case_names.h"

#include <nlohmann/json.hpp>

#include "testing/process.h"

namespace {

using nlohmann::json;
using testing_support::program;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::RunResult;

const std::string kUsageLine =
    R"({"type":"error","message":"usage: kavri-calendar status | request | events --from <ISO 8601> --to <ISO 8601> | watch [--back-minutes 60] [--ahead-hours 36] | parse"})";
const std::string kParseErrorLine =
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
  EXPECT_EQ(lines(r.out), std::vector<json>{json::parse(kUsageLine)});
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
    EXPECT_EQ(lines(r.out), std::vector<json>{json::parse(kParseErrorLine)});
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

}  // namespace
