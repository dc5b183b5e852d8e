// voxtrail-inspect as a program: its command line, its answer to files that are not
// recordings, the page it writes (self-contained, nothing recorded able to leave the data
// element) and that the page shows exactly the events and notes of `voxtrail --replay`.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/files.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "viewer/tests/fixture.h"
#include "viewer/viewer.h"

namespace voxtrail {
namespace {

using nlohmann::json;
using testing_support::lines;
using testing_support::program;
using testing_support::readFile;
using testing_support::run;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

// The data embedded in a page.
json pageData(const std::string& html) {
  const std::string open = "<script type=\"application/json\" id=\"data\">";
  const size_t start = html.find(open);
  if (start == std::string::npos) return nullptr;
  const size_t from = start + open.size();
  const size_t end = html.find("</script>", from);
  if (end == std::string::npos) return nullptr;
  return json::parse(html.substr(from, end - from));
}

// Every event line and every note line of the page, in poll order.
void pageLines(const json& data, std::vector<std::string>& events, std::vector<std::string>& notes) {
  for (const json& poll : data["polls"]) {
    if (poll.contains("e"))
      for (const json& line : poll["e"]) events.push_back(line);
    if (poll.contains("n"))
      for (const json& line : poll["n"]) notes.push_back(line);
  }
}

struct Rendered {
  RunResult result;
  std::string html;
  json data;
};

// Sanitizer builds take their time over the longer recordings.
testing_support::RunOptions patiently() {
  testing_support::RunOptions options;
  options.timeout = std::chrono::milliseconds(120000);
  return options;
}

Rendered renderFile(const fs::path& recording, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {program("voxtrail-inspect"), recording.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  Rendered out;
  out.result = run(argv, patiently());
  const fs::path html = recording.string() + ".html";
  if (fs::exists(html)) {
    out.html = readFile(html);
    out.data = pageData(out.html);
  }
  return out;
}

// ---- Files that are not recordings.

struct Rejected {
  const char* what;
  std::string content;  // "" for no file at all
};

void PrintTo(const Rejected& rejected, std::ostream* os) {
  *os << rejected.what;
}

class ViewerNotASnapshot : public ::testing::TestWithParam<Rejected> {};

TEST_P(ViewerNotASnapshot, SameMessageAndStatusAsTheReplayAndNoReport) {
  TempDir dir;
  const fs::path path = dir / "bad.snapshot";
  if (!GetParam().content.empty()) writeFile(path, GetParam().content);
  const RunResult replayed = run({program("voxtrail"), "--replay", path.string()});
  for (const std::vector<std::string>& extra :
       std::vector<std::vector<std::string>>{{}, {"-o", (dir / "out.html").string()}}) {
    std::vector<std::string> argv = {program("voxtrail-inspect"), path.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const RunResult rendered = run(argv);
    EXPECT_EQ(rendered.status, 2);
    EXPECT_EQ(rendered.status, replayed.status);
    EXPECT_EQ(rendered.err, "voxtrail: " + path.string() + " is not a snapshot\n");
    EXPECT_EQ(rendered.err, replayed.err);
    EXPECT_EQ(rendered.out, "");
  }
  EXPECT_FALSE(fs::exists(path.string() + ".html"));
  EXPECT_FALSE(fs::exists(dir / "out.html"));
  EXPECT_FALSE(fs::exists(dir / "out.html.part"));
}

std::string cutShort() {
  const std::string whole = test::fixtureRecording();
  return whole.substr(0, whole.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(ViewerFiles, ViewerNotASnapshot,
                         ::testing::Values(Rejected{"missing", ""}, Rejected{"array", "[1,2]"},
                                           Rejected{"polls of numbers", R"({"polls":[{},1]})"},
                                           Rejected{"no polls", R"({"format":"voxtrail-snapshot"})"},
                                           Rejected{"not json", "polls"}, Rejected{"cut short", cutShort()}));

// ---- The command line.

// A command line of a table of cases: the arguments after the program, named for the report.
struct Invocation {
  const char* what;
  std::vector<std::string> arguments;  // where a test says so, RECORDING stands for the file
};

void PrintTo(const Invocation& invocation, std::ostream* os) {
  *os << invocation.what;
}

class ViewerBadCommandLine : public ::testing::TestWithParam<Invocation> {};

TEST_P(ViewerBadCommandLine, ShowsTheUsageAndWritesNothing) {
  TempDir dir;
  const fs::path recording = dir / "call.snapshot";
  writeFile(recording, test::fixtureRecording());
  std::vector<std::string> argv = {program("voxtrail-inspect")};
  for (const std::string& a : GetParam().arguments) argv.push_back(a == "RECORDING" ? recording.string() : a);
  testing_support::RunOptions options;
  options.cwd = dir.path();
  const RunResult result = run(argv, options);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, std::string(viewer::usage));
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{recording});
}

INSTANTIATE_TEST_SUITE_P(
    ViewerArguments, ViewerBadCommandLine,
    ::testing::Values(Invocation{"nothing", {}}, Invocation{"two recordings", {"RECORDING", "RECORDING"}},
                      Invocation{"an unknown option", {"RECORDING", "--debug"}},
                      Invocation{"the recording taken as a value", {"--ignore", "RECORDING"}},
                      Invocation{"only options", {"--strategy", "layout", "-o", "x.html"}}));

TEST(ViewerCommandLine, HelpShowsTheUsage) {
  for (const char* help : {"--help", "-h"}) {
    const RunResult result = run({program("voxtrail-inspect"), help});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string(viewer::help));
    EXPECT_EQ(result.err, "");
  }
  const RunResult version = run({program("voxtrail-inspect"), "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("voxtrail-inspect ", 0), 0u) << version.out;
  EXPECT_EQ(version.err, "");
}

// Beside a recording "--help" still only shows the usage; as an option's value it is that value.
TEST(ViewerCommandLine, HelpWritesNothingAndAsAValueIsThatValue) {
  TempDir dir;
  const fs::path recording = dir / "call.snapshot";
  writeFile(recording, test::fixtureRecording());
  const RunResult help = run({program("voxtrail-inspect"), recording.string(), "--help", "--csv", "x.csv"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, std::string(viewer::help));
  EXPECT_FALSE(fs::exists(recording.string() + ".html"));

  const Rendered named = renderFile(recording, {"--ignore", "--help"});
  EXPECT_EQ(named.result.status, 0) << named.result.err;
  EXPECT_EQ(named.result.out, "");
  EXPECT_EQ(named.data["settings"]["ignore"], "your name");
}

TEST(ViewerCommandLine, ReadsTheOptionsAsVoxtrailDoes) {
  using viewer::readArguments;
  const auto plain = readArguments({"voxtrail-inspect", "a.snapshot"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->recording, "a.snapshot");
  EXPECT_EQ(plain->output, "a.snapshot.html");
  EXPECT_EQ(plain->settings.probeClass, "kssMZb");
  EXPECT_FALSE(plain->settings.only);

  // A value is the argument after the option, whatever it looks like; the first occurrence counts.
  const auto valued = readArguments({"voxtrail-inspect", "--ignore", "Alice Smith (You)", "--strategy",
                                     "labels", "--probe-class", "-x", "-o", "--out.html", "a.snapshot"});
  ASSERT_TRUE(valued);
  EXPECT_EQ(valued->recording, "a.snapshot");
  EXPECT_EQ(valued->output, "--out.html");
  EXPECT_EQ(valued->settings.ignore, "alice smith");
  EXPECT_EQ(valued->settings.only, "labels");
  EXPECT_EQ(valued->settings.probeClass, "-x");

  // Given last without a value, an option counts as not given.
  const auto last = readArguments({"voxtrail-inspect", "a.snapshot", "--strategy"});
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->settings.only);
  const auto lastOut = readArguments({"voxtrail-inspect", "a.snapshot", "-o"});
  ASSERT_TRUE(lastOut);
  EXPECT_EQ(lastOut->output, "a.snapshot.html");
}

TEST(ViewerCommandLine, WritesWhereToldAndNamesThePath) {
  TempDir dir;
  const fs::path recording = dir / "call.snapshot";
  writeFile(recording, test::fixtureRecording());
  const fs::path target = dir / "report.html";
  const RunResult result = run({program("voxtrail-inspect"), recording.string(), "-o", target.string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "voxtrail-inspect: report in " + target.string() + "\n");
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(fs::exists(recording.string() + ".html"));
  EXPECT_FALSE(fs::exists(target.string() + ".part"));

  // A folder that does not exist: a message, status 2, nothing written.
  const fs::path nowhere = dir / "missing" / "report.html";
  const RunResult failed = run({program("voxtrail-inspect"), recording.string(), "-o", nowhere.string()});
  EXPECT_EQ(failed.status, 2);
  EXPECT_EQ(failed.err, "voxtrail-inspect: cannot write " + nowhere.string() + "\n");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(ViewerCommandLine, NeverWritesOverTheRecording) {
  TempDir dir;
  const fs::path recording = dir / "call.snapshot";
  const std::string bytes = test::fixtureRecording();
  writeFile(recording, bytes);
  const RunResult result = run({program("voxtrail-inspect"), recording.string(), "-o", recording.string()});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("would replace the recording"), std::string::npos) << result.err;
  EXPECT_EQ(readFile(recording), bytes);
}

// The page goes into a file of its own beside the output, moved over it when whole: a file
// named as the output with ".part" is never touched, the recording least of all.
TEST(ViewerCommandLine, WritesNoFileButItsOwn) {
  TempDir dir;
  const std::string bytes = test::fixtureRecording();
  const fs::path recording = dir / "call.part";
  writeFile(recording, bytes);
  const RunResult named =
      run({program("voxtrail-inspect"), recording.string(), "-o", (dir / "call").string()});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(readFile(recording), bytes);
  EXPECT_NE(readFile(dir / "call").find("<html"), std::string::npos);

  writeFile(dir / "notes.txt", "keep\n");
  fs::create_symlink(dir / "notes.txt", dir / "page.html.part");
  const RunResult linked =
      run({program("voxtrail-inspect"), recording.string(), "-o", (dir / "page.html").string()});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(readFile(dir / "notes.txt"), "keep\n");
  EXPECT_TRUE(fs::is_symlink(dir / "page.html.part"));
  EXPECT_TRUE(fs::is_regular_file(dir / "page.html"));
  // Nothing of its own is left beside them.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"call", "call.part", "notes.txt", "page.html", "page.html.part"}));
}

// Only a regular file is written over: a link, a FIFO, a device or a folder as the page or the
// spans is refused before the replay, and left as it was.
TEST(ViewerCommandLine, RefusesAnOutputThatIsNoRegularFile) {
  TempDir dir;
  const fs::path recording = dir / "call.snapshot";
  writeFile(recording, test::fixtureRecording());
  writeFile(dir / "notes.txt", "keep\n");
  fs::create_symlink(dir / "notes.txt", dir / "link.html");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir / "folder");
  std::vector<fs::path> targets = {dir / "link.html", dir / "fifo", dir / "folder"};
  // Making a device takes the privilege to; the null device stands in for an ordinary user.
  const bool madeDevice = ::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  targets.push_back(madeDevice ? dir / "null" : fs::path("/dev/null"));
  for (const fs::path& target : targets) {
    for (const char* option : {"-o", "--csv"}) {
      const RunResult result =
          run({program("voxtrail-inspect"), recording.string(), option, target.string()});
      EXPECT_EQ(result.status, 2) << option << " " << target;
      EXPECT_EQ(result.err, "voxtrail-inspect: cannot write " + target.string() + "\n") << option;
    }
  }
  EXPECT_EQ(readFile(dir / "notes.txt"), "keep\n");
  EXPECT_TRUE(fs::is_symlink(dir / "link.html"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_TRUE(fs::is_character_file(targets.back()));
  EXPECT_FALSE(fs::exists(recording.string() + ".html"));
}

// The page and the spans hold what the recording holds: as private as the recording.
TEST(ViewerCommandLine, ThePageAndTheSpansAreAsPrivateAsTheRecording) {
  TempDir dir;
  const fs::path recording = dir / "call.snapshot";
  writeFile(recording, test::fixtureRecording());
  writeFile(dir / "old.html", "old");
  ASSERT_EQ(::chmod((dir / "old.html").c_str(), 0644), 0);
  const RunResult result =
      run({"/bin/sh", "-c", "umask 022; exec \"$@\"", "sh", program("voxtrail-inspect"), recording.string(),
           "-o", (dir / "old.html").string(), "--csv", (dir / "spans.csv").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  for (const char* name : {"old.html", "spans.csv"}) {
    struct stat info {};
    ASSERT_EQ(::stat((dir / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
}

TEST(ViewerCommandLine, AStrategyThatIsNoneIsRefused) {
  TempDir dir;
  const fs::path recording = dir / "call.snapshot";
  writeFile(recording, test::fixtureRecording());
  const RunResult result = run({program("voxtrail-inspect"), recording.string(), "--strategy", "bogus"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "voxtrail-inspect: --strategy takes class, layout, labels or repeated\n" +
                            std::string(viewer::usage));
  EXPECT_FALSE(fs::exists(recording.string() + ".html"));
}

// ---- The speaking spans for spreadsheets.

TEST(ViewerCsv, WritesOneRowPerSpanBesideThePage) {
  TempDir dir;
  const fs::path recording = dir / "call.snapshot";
  writeFile(recording, test::fixtureRecording());
  const fs::path csv = dir / "spans.csv";
  const Rendered page = renderFile(recording, {"--csv", csv.string()});
  ASSERT_EQ(page.result.status, 0) << page.result.err;
  EXPECT_EQ(page.result.err, "voxtrail-inspect: report in " + recording.string() + ".html\n" +
                                 "voxtrail-inspect: speaking spans in " + csv.string() + "\n");
  // Bob Martin speaks from poll 6 to poll 29, Eve from poll 32 to poll 57, as the replay decides.
  const std::vector<std::string> expected = {
      "name,start,end,seconds",
      "\"Bob Martin\",2023-11-14T22:13:21.200Z,2023-11-14T22:13:25.800Z,4.600",
      "\"<i>Eve\",2023-11-14T22:13:26.400Z,2023-11-14T22:13:31.400Z,5.000",
  };
  const std::string text = readFile(csv);
  std::vector<std::string> rows;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "every row ends in CR LF";
    rows.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(rows, expected);
  EXPECT_NE(text.find("\"<i>Eve\","), std::string::npos) << text;

  // The spans never take the page's or the recording's place.
  const RunResult same = run({program("voxtrail-inspect"), recording.string(), "--csv", recording.string()});
  EXPECT_EQ(same.status, 2);
  EXPECT_EQ(readFile(recording), test::fixtureRecording());
  const fs::path html = dir / "page.html";
  const RunResult both =
      run({program("voxtrail-inspect"), recording.string(), "-o", html.string(), "--csv", html.string()});
  EXPECT_EQ(both.status, 2);
  EXPECT_FALSE(fs::exists(html));
  // A place that cannot be written: a message and status 2.
  const fs::path nowhere = dir / "missing" / "spans.csv";
  const RunResult failed = run({program("voxtrail-inspect"), recording.string(), "--csv", nowhere.string()});
  EXPECT_EQ(failed.status, 2);
  EXPECT_NE(failed.err.find("voxtrail-inspect: cannot write " + nowhere.string()), std::string::npos);
}

// A recording that ends while somebody speaks: their span runs to its last poll.
TEST(ViewerCsv, ASpanStillRunningEndsAtTheLastPoll) {
  TempDir dir;
  json document = json::parse(test::fixtureRecording());
  json& polls = document["polls"];
  polls.erase(polls.begin() + 25, polls.end());
  const fs::path recording = dir / "cut.snapshot";
  writeFile(recording, document.dump());

  const fs::path csv = dir / "cut.csv";
  const Rendered page = renderFile(recording, {"--csv", csv.string()});
  ASSERT_EQ(page.result.status, 0) << page.result.err;
  // Bob Martin speaks from poll 6 to the last, poll 24.
  std::map<std::string, int64_t> talk;
  for (const json& lane : page.data["lanes"]) talk[lane["name"]] = lane["talk"];
  EXPECT_EQ(talk, (std::map<std::string, int64_t>{{"Bob Martin", 3600}, {test::markupName, 0}}));
  EXPECT_EQ(readFile(csv),
            "name,start,end,seconds\r\n"
            "\"Bob Martin\",2023-11-14T22:13:21.200Z,2023-11-14T22:13:24.800Z,3.600\r\n");
}

// A clock set back during the recording: the poll times from `back` on are a minute earlier,
// and the polls from `keep` on are cut off. A span whose end is stamped before its start lasts
// no time, in the rows, the lanes and the call's total.
struct ClockBackCase {
  const char* what;
  size_t back, keep;
  std::vector<std::string> rows;
  std::map<std::string, int64_t> talk;  // each lane's speaking time, in milliseconds
};

void PrintTo(const ClockBackCase& c, std::ostream* os) {
  *os << c.what;
}

class ViewerClockBack : public ::testing::TestWithParam<ClockBackCase> {};

TEST_P(ViewerClockBack, NoSpanLastsLessThanNoTime) {
  TempDir dir;
  json document = json::parse(test::fixtureRecording());
  json& polls = document["polls"];
  polls.erase(polls.begin() + static_cast<std::ptrdiff_t>(GetParam().keep), polls.end());
  for (size_t i = GetParam().back; i < polls.size(); ++i)
    polls[i]["at"] = polls[i]["at"].get<int64_t>() - 60000;
  const fs::path recording = dir / "back.snapshot";
  writeFile(recording, document.dump());
  const fs::path csv = dir / "back.csv";
  const Rendered page = renderFile(recording, {"--csv", csv.string()});
  ASSERT_EQ(page.result.status, 0) << page.result.err;
  std::string rows;
  for (const std::string& row : GetParam().rows) rows += row + "\r\n";
  EXPECT_EQ(readFile(csv), rows);
  std::map<std::string, int64_t> talk;
  int64_t total = 0;
  for (const json& lane : page.data["lanes"]) {
    talk[lane["name"]] = lane["talk"];
    total += lane["talk"].get<int64_t>();
    EXPECT_GE(lane["share"].get<double>(), 0.0) << lane;
    EXPECT_LE(lane["share"].get<double>(), 1.0) << lane;
  }
  EXPECT_EQ(talk, GetParam().talk);
  EXPECT_EQ(page.data["talk"], total);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, ViewerClockBack,
    ::testing::Values(ClockBackCase{"back while Bob speaks",
                                    20,
                                    60,
                                    {"name,start,end,seconds",
                                     "\"Bob Martin\",2023-11-14T22:13:21.200Z,2023-11-14T22:13:21.200Z,0.000",
                                     "\"<i>Eve\",2023-11-14T22:12:26.400Z,2023-11-14T22:12:31.400Z,5.000"},
                                    {{"Bob Martin", 0}, {"<i>Eve", 5000}}},
                      ClockBackCase{"back while Eve speaks, and the recording ends",
                                    40,
                                    45,
                                    {"name,start,end,seconds",
                                     "\"Bob Martin\",2023-11-14T22:13:21.200Z,2023-11-14T22:13:25.800Z,4.600",
                                     "\"<i>Eve\",2023-11-14T22:13:26.400Z,2023-11-14T22:13:26.400Z,0.000"},
                                    {{"Bob Martin", 4600}, {"<i>Eve", 0}}}));

struct CsvCase {
  std::string name;
  std::string field;  // as written in the row
};

void PrintTo(const CsvCase& c, std::ostream* os) {
  *os << c.name;
}

class ViewerCsvName : public ::testing::TestWithParam<CsvCase> {};

// Quoted for any spreadsheet, and never read as a formula.
TEST_P(ViewerCsvName, IsOneQuotedTextField) {
  const std::string text =
      viewer::talkCsv({{GetParam().name, test::fixtureStart, test::fixtureStart + 61250}});
  EXPECT_EQ(text, "name,start,end,seconds\r\n" + GetParam().field +
                      ",2023-11-14T22:13:20.000Z,2023-11-14T22:14:21.250Z,61.250\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Names, ViewerCsvName,
    ::testing::Values(CsvCase{"Bob Martin", "\"Bob Martin\""}, CsvCase{"Smith, Alice", "\"Smith, Alice\""},
                      CsvCase{"Al \"the voice\" Lee", "\"Al \"\"the voice\"\" Lee\""},
                      CsvCase{"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
                      CsvCase{"+1 555", "\"'+1 555\""}, CsvCase{"-2+3", "\"'-2+3\""},
                      CsvCase{"@SUM(A1)", "\"'@SUM(A1)\""}, CsvCase{"\t=1", "\"'\t=1\""},
                      CsvCase{"line\nbreak", "\"line\nbreak\""},
                      CsvCase{"Zoë = Ångström", "\"Zoë = Ångström\""}, CsvCase{"", "\"\""}));

TEST(ViewerCsv, WritesTimesInUtcAcrossDatesAndBefore1970) {
  const std::string text = viewer::talkCsv({{"a", 951782399999, 951782400000}, {"b", -1, 0}});
  EXPECT_EQ(text,
            "name,start,end,seconds\r\n"
            "\"a\",2000-02-28T23:59:59.999Z,2000-02-29T00:00:00.000Z,0.001\r\n"
            "\"b\",1969-12-31T23:59:59.999Z,1970-01-01T00:00:00.000Z,0.001\r\n");
}

// ---- The page shows the replay's own decisions.

class ViewerSameAsReplay : public ::testing::TestWithParam<Invocation> {};

// The events and the debug notes of the page are those of `voxtrail --replay --debug` with the
// same options, line for line, on the fixture and on a generated recording.
TEST_P(ViewerSameAsReplay, EventsAndNotesLineForLine) {
  TempDir dir;
  const fs::path fixture = dir / "fixture.snapshot";
  writeFile(fixture, test::fixtureRecording());
  const fs::path generated = dir / "generated.snapshot";
  const RunResult made = run({program("make-recording"), "--seed", "3", "--polls", "400", "--tiles", "6",
                              "--nodes", "200", "--out", generated.string()},
                             patiently());
  ASSERT_EQ(made.status, 0) << made.err;

  for (const fs::path& recording : {fixture, generated}) {
    SCOPED_TRACE(recording.filename().string());
    std::vector<std::string> replayArgs = {program("voxtrail"), "--replay", recording.string(), "--debug"};
    replayArgs.insert(replayArgs.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const RunResult replayed = run(replayArgs, patiently());
    ASSERT_EQ(replayed.status, 0);

    const Rendered rendered = renderFile(recording, GetParam().arguments);
    ASSERT_EQ(rendered.result.status, 0) << rendered.result.err;
    ASSERT_TRUE(rendered.data.is_object());
    std::vector<std::string> events, notes;
    pageLines(rendered.data, events, notes);
    EXPECT_EQ(events, lines(replayed.out));
    EXPECT_EQ(notes, lines(replayed.err));
    EXPECT_FALSE(events.empty());

    // The speaking spans are the runs between the replay's speaker events.
    std::map<std::string, std::vector<std::pair<int, int>>> spans;
    for (const json& lane : rendered.data["lanes"])
      for (const json& span : lane["spans"]) spans[lane["name"]].emplace_back(span[0], span[1]);
    std::map<std::string, std::vector<std::pair<int, int>>> expected;
    const json& polls = rendered.data["polls"];
    std::optional<std::string> speaking;
    int from = 0;
    for (size_t i = 0; i <= polls.size(); ++i) {
      std::optional<std::string> now = speaking;
      if (i < polls.size() && polls[i].contains("e")) {
        for (const json& line : polls[i]["e"]) {
          const json event = json::parse(line.get<std::string>());
          if (event["type"] == "speaker")
            now = event["name"].is_null() ? std::nullopt : std::optional<std::string>(event["name"]);
        }
      }
      if (i == polls.size() || now != speaking) {
        if (speaking) expected[*speaking].emplace_back(from, static_cast<int>(i) - 1);
        speaking = now;
        from = static_cast<int>(i);
      }
    }
    EXPECT_EQ(spans, expected);

    // Each lane's speaking time runs from its speaker's event to the next speaker event, the
    // last to the last poll; its share is of everybody's time.
    std::map<std::string, int64_t> talked;
    int64_t total = 0;
    std::optional<std::pair<std::string, int64_t>> current;
    const auto close = [&](int64_t at) {
      if (current) {
        talked[current->first] += at - current->second;
        total += at - current->second;
      }
      current.reset();
    };
    for (const std::string& line : lines(replayed.out)) {
      const json event = json::parse(line);
      if (event["type"] != "speaker") continue;
      close(event["at"]);
      if (event["name"].is_string()) current.emplace(event["name"], event["at"]);
    }
    close(polls.back()["at"]);
    EXPECT_EQ(rendered.data["talk"], total);
    double shares = 0;
    for (const json& lane : rendered.data["lanes"]) {
      const std::string name = lane["name"];
      EXPECT_EQ(lane["talk"], talked[name]) << name;
      EXPECT_NEAR(lane["share"].get<double>(), static_cast<double>(talked[name]) / static_cast<double>(total),
                  1e-9);
      shares += lane["share"].get<double>();
    }
    EXPECT_NEAR(shares, total > 0 ? 1.0 : 0.0, 1e-9);
    if (GetParam().arguments.empty() && recording == fixture) {
      EXPECT_GT(total, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ViewerSettings, ViewerSameAsReplay,
                         ::testing::Values(Invocation{"defaults", {}},
                                           Invocation{"labels only", {"--strategy", "labels"}},
                                           Invocation{"ignoring Bob", {"--ignore", "Bob Martin"}},
                                           Invocation{"another probe class", {"--probe-class", "tile"}}));

TEST(ViewerPage, ShowsWhatTheOptionsChanged) {
  TempDir dir;
  const fs::path recording = dir / "call.snapshot";
  writeFile(recording, test::fixtureRecording());

  const Rendered plain = renderFile(recording);
  ASSERT_EQ(plain.result.status, 0);
  std::set<std::string> lanes;
  for (const json& lane : plain.data["lanes"]) lanes.insert(lane["name"]);
  EXPECT_EQ(lanes, (std::set<std::string>{"Bob Martin", test::markupName}));
  const json& area = plain.data["discoveries"][0]["areas"][0];
  EXPECT_EQ(area["strategies"].size(), 4u);
  EXPECT_EQ(area["strategy"], "layout");
  EXPECT_EQ(area["score"], 5);

  const Rendered ignoring = renderFile(recording, {"--ignore", "Bob Martin", "--strategy", "labels"});
  ASSERT_EQ(ignoring.result.status, 0);
  lanes.clear();
  for (const json& lane : ignoring.data["lanes"]) lanes.insert(lane["name"]);
  EXPECT_EQ(lanes.count("Bob Martin"), 0u);
  const json& only = ignoring.data["discoveries"][0]["areas"][0]["strategies"];
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0]["name"], "labels");
  EXPECT_EQ(ignoring.data["settings"]["strategy"], "labels");
  // The ignored name itself is never written, as the replay never logs it.
  EXPECT_EQ(ignoring.data["settings"]["ignore"], "your name");
}

TEST(ViewerPage, FollowsTheTilesAndTheMarker) {
  TempDir dir;
  const fs::path recording = dir / "call.snapshot";
  writeFile(recording, test::fixtureRecording());
  const Rendered page = renderFile(recording);
  ASSERT_EQ(page.result.status, 0);
  const json& polls = page.data["polls"];
  ASSERT_EQ(polls.size(), static_cast<size_t>(test::fixturePolls));
  // Bob's level icon moves from poll 5: his tile's signature changes, poll after poll.
  json tracked;
  for (size_t i = 0; i < polls.size(); ++i) {
    if (polls[i].contains("t")) tracked = polls[i]["t"];
    if (i < 12 || i >= 20) continue;
    ASSERT_EQ(tracked.size(), 2u);
    size_t bob = tracked[0][0] == "Bob Martin" ? 0 : 1;
    const json& now = polls[i]["g"][bob];
    const json& before = polls[i - 1]["g"][bob];
    EXPECT_NE(now[0], before[0]) << "poll " << i;
    EXPECT_EQ(now[1].get<std::string>().back(), '1') << "poll " << i;
    EXPECT_EQ(now[2], 1);
    // Shown against the poll before: the stretch that differs, in both.
    const json shown = json::parse(page.data["signatures"][now[0].get<size_t>()].get<std::string>());
    ASSERT_TRUE(shown.contains("was") && shown.contains("now")) << shown;
    EXPECT_NE(shown["was"], shown["now"]);
    EXPECT_NE(shown["h"].get<std::string>().find("AXGroup"), std::string::npos) << shown;
    const json& eve = polls[i]["g"][1 - bob];
    EXPECT_EQ(eve[0], polls[i - 1]["g"][1 - bob][0]);
    const json still = json::parse(page.data["signatures"][eve[0].get<size_t>()].get<std::string>());
    EXPECT_TRUE(still.contains("s")) << still;
    EXPECT_EQ(still["first"], false);
  }
  // The class that follows the speaker becomes the marker once it moved from Bob to Eve.
  json marking;
  for (const json& poll : polls)
    if (poll.contains("k")) marking = poll["k"];
  EXPECT_EQ(marking["m"], "kssMZb");
}

// Each discovery's verdict agrees with the detector's own "in call" note whenever the log wrote
// one on that poll, and a recording of a whole call shows every verdict.
TEST(ViewerPage, VerdictsAgreeWithTheDetectorsNotes) {
  TempDir dir;
  const fs::path recording = dir / "generated.snapshot";
  const RunResult made = run({program("make-recording"), "--seed", "3", "--polls", "400", "--tiles", "6",
                              "--nodes", "200", "--out", recording.string()},
                             patiently());
  ASSERT_EQ(made.status, 0) << made.err;
  const Rendered page = renderFile(recording);
  ASSERT_EQ(page.result.status, 0);
  const std::map<std::string, std::string> noteOf = {
      {"open", "in call: yes, score "},
      {"behind another tab", "in call: yes, its tab is not in front"},
      {"doubt", "in call: unsure, looking again"},
      {"no call", "in call: no, "},
      {"closed", "in call: no, "}};
  std::set<std::string> seen;
  size_t checked = 0;
  for (const json& discovery : page.data["discoveries"]) {
    const std::string verdict = discovery["verdict"];
    seen.insert(verdict);
    ASSERT_TRUE(noteOf.count(verdict)) << verdict;
    const json& poll = page.data["polls"][discovery["poll"].get<size_t>()];
    if (!poll.contains("n")) continue;
    for (const json& line : poll["n"]) {
      const std::string text = line;
      if (text.find(" in call: ") == std::string::npos) continue;
      EXPECT_NE(text.find(noteOf.at(verdict)), std::string::npos)
          << "poll " << discovery["poll"] << ": " << text;
      ++checked;
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"open", "behind another tab", "doubt", "no call", "closed"}));
  EXPECT_GE(checked, 5u);
}

// The polls whose sample did nothing, the call's tab being hidden before it began, are marked,
// whether a sample saw the tab go behind or a discovery found its page gone, and whatever the
// recorded texts say: a browser's name may read like the detector's own notes.
struct HiddenTab {
  const char* what;
  std::string app;
  bool bySample;  // the tab is never in front (else its page is gone from polls 30 to 49)
};

void PrintTo(const HiddenTab& hidden, std::ostream* os) {
  *os << hidden.what;
}

class ViewerHiddenTab : public ::testing::TestWithParam<HiddenTab> {};

TEST_P(ViewerHiddenTab, MarksThePollsThatWereNotSampled) {
  const HiddenTab& hidden = GetParam();
  TempDir dir;
  const fs::path recording = dir / "call.snapshot";
  writeFile(recording, test::fixtureRecording([&hidden](int i, json& poll) {
              poll["areas"][0]["app"] = hidden.app;
              poll["mic"] = {hidden.app};
              poll["meetTabs"] = {hidden.app};
              if (hidden.bySample) poll["inFront"] = false;
              if (!hidden.bySample && i >= 30 && i < 50) poll["areas"] = json::array();
            }));
  const Rendered page = renderFile(recording);
  ASSERT_EQ(page.result.status, 0) << page.result.err;
  const json& polls = page.data["polls"];
  ASSERT_EQ(polls.size(), static_cast<size_t>(test::fixturePolls));
  size_t hiddenPolls = 0, unsampled = 0;
  for (size_t i = 0; i < polls.size(); ++i) {
    SCOPED_TRACE(i);
    const json& poll = polls[i];
    bool wentBehind = false;  // this poll's sample hid the tab
    if (poll.contains("e")) {
      for (const json& line : poll["e"]) {
        const json event = json::parse(line.get<std::string>());
        wentBehind = wentBehind || (event["type"] == "view" && event["hidden"] == true && hidden.bySample);
      }
    }
    const bool isHidden = poll.contains("h");
    EXPECT_EQ(poll.contains("x"), isHidden && !wentBehind);
    hiddenPolls += isHidden ? 1 : 0;
    unsampled += poll.contains("x") ? 1 : 0;
  }
  EXPECT_GT(unsampled, 0u);
  // Every hidden poll was skipped but those whose sample hid the tab.
  if (hidden.bySample) {
    EXPECT_GT(hiddenPolls, unsampled);
  }
}

const std::string noteLike = "view: the call's tab is hidden (seen going behind)";

INSTANTIATE_TEST_SUITE_P(ViewerPage, ViewerHiddenTab,
                         ::testing::Values(HiddenTab{"seen going behind", "Google Chrome", true},
                                           HiddenTab{"not in front", "Google Chrome", false},
                                           HiddenTab{"seen going behind, named like the note", noteLike,
                                                     true},
                                           HiddenTab{"not in front, named like the note", noteLike, false}));

TEST(ViewerPage, IsSelfContainedAndKeepsRecordedTextsInTheData) {
  TempDir dir;
  // Even the file's name is only ever text.
  const fs::path recording = dir / "call <b>&amp;.snapshot";
  writeFile(recording, test::fixtureRecording());
  const Rendered page = renderFile(recording);
  ASSERT_EQ(page.result.status, 0);
  const std::string& html = page.html;

  // Two script elements, the data and the program: no recorded text ended the first.
  size_t scripts = 0;
  for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1))
    ++scripts;
  EXPECT_EQ(scripts, 2u);
  const size_t open = html.find("<script type=\"application/json\" id=\"data\">");
  ASSERT_NE(open, std::string::npos);
  const size_t from = html.find('>', open) + 1;
  const size_t to = html.find("</script>", from);
  const std::string text = html.substr(from, to - from);
  EXPECT_EQ(text.find('<'), std::string::npos);

  // Nothing is fetched: outside the data no attribute points anywhere and no element loads
  // anything (the data holds recorded texts such as "src=x", which are only ever text).
  const std::string markup = html.substr(0, from) + html.substr(to);
  EXPECT_FALSE(
      std::regex_search(markup, std::regex(R"((src|href|action|srcset|http)\s*=)", std::regex::icase)));
  for (const char* tag : {"<link", "<iframe", "<img", "<object", "<embed", "@import", "url(", "innerHTML"})
    EXPECT_EQ(markup.find(tag), std::string::npos) << tag;
  EXPECT_NE(markup.find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(markup.find("<b>"), std::string::npos);
  EXPECT_NE(markup.find("<title>call &lt;b&gt;&amp;amp;.snapshot"), std::string::npos);
  EXPECT_EQ(page.data["file"], "call <b>&amp;.snapshot");

  // The recorded texts arrive whole in the data.
  const std::string dump = page.data.dump();
  EXPECT_NE(dump.find(test::hostileSelf), std::string::npos);
  EXPECT_NE(dump.find(test::breakout), std::string::npos);
  EXPECT_NE(dump.find(test::markupName), std::string::npos);
}

TEST(ViewerPage, DrawsAtMostSoManyNodesOfAPage) {
  nlohmann::json children = nlohmann::json::array();
  for (int k = 0; k < 25000; ++k)
    children.push_back({{"ref", 10 + k}, {"role", "AXGroup"}, {"frame", {k % 1000, k / 1000, 5, 5}}});
  const nlohmann::json poll = {
      {"areas",
       {{{"app", "Google Chrome"},
         {"tree",
          {{"ref", 1}, {"role", "AXWebArea"}, {"frame", {0, 0, 1000, 100}}, {"children", children}}}}}},
      {"at", 1}};
  TempDir dir;
  const fs::path recording = dir / "wide.snapshot";
  writeFile(recording, R"({"polls":[)" + poll.dump() + "]}");
  const Rendered page = renderFile(recording);
  ASSERT_EQ(page.result.status, 0) << page.result.err;
  const json& area = page.data["discoveries"][0]["areas"][0];
  EXPECT_EQ(area["undrawn"], 5000);
  size_t drawn = 0;
  for (size_t r = 0; r + 1 < area["runs"].size(); r += 2) drawn += area["runs"][r + 1].get<size_t>();
  EXPECT_EQ(drawn, 20000u);
  EXPECT_EQ(page.data["nodes"].size(), 20000u * 6);
}

TEST(ViewerPage, StaysSmallOnALongRecording) {
  TempDir dir;
  const fs::path recording = dir / "long.snapshot";
  const RunResult made = run({program("make-recording"), "--seed", "7", "--polls", "200", "--tiles", "9",
                              "--nodes", "1000", "--out", recording.string()},
                             patiently());
  ASSERT_EQ(made.status, 0) << made.err;
  const Rendered page = renderFile(recording);
  ASSERT_EQ(page.result.status, 0);
  const auto size = fs::file_size(recording);
  EXPECT_LE(page.html.size() * 10, size) << page.html.size() << " bytes of page for " << size;
  EXPECT_EQ(page.data["discoveries"].size(), 20u);
  EXPECT_EQ(page.data["polls"].size(), 200u);
}

}  // namespace
}  // namespace voxtrail
