#include "watcher/recorder.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "testing/files.h"
#include "testing/page.h"
#include "testing/temp_dir.h"
#include "watcher/snapshot.h"
#include "watcher/tests/fake_machine.h"

namespace voxtrail {
namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

const std::string header =
    R"({"format":"voxtrail-snapshot","interval":0.2,"rediscoverEvery":10,"version":1,"polls":[)"
    "\n";
const std::string closing = "\n]}\n";

class RecorderTest : public testing::Test {
 protected:
  doubles::FakeMachine fake;
  doubles::FakePollClock clock;
  TempDir dir;
  std::string path = (dir / "rec.json").string();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();

  RecorderTest() { fake.service.memory.setTrusted(true); }
  ~RecorderTest() override {
    std::fclose(out);
    std::fclose(err);
  }
  int record(double seconds) { return voxtrail::record(path, seconds, fake.machine, clock, out, err); }
};

mode_t modeOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST_F(RecorderTest, ZeroSecondsGivesADocumentWithoutPolls) {
  EXPECT_EQ(record(0), 0);
  EXPECT_EQ(readFile(path), header + closing);
  simdjson::dom::parser parser;
  simdjson::dom::element summary = parser.parse(testing_support::contents(out));
  EXPECT_EQ(std::string_view(summary["type"].get_string().value()), "snapshot");
  EXPECT_EQ(std::string_view(summary["file"].get_string().value()), path);
  EXPECT_EQ(int64_t(summary["polls"].get_int64().value()), 0);
  EXPECT_EQ(int64_t(summary["tabs"].get_int64().value()), 0);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(RecorderTest, OneSecondOfFastPollsHoldsFivePollsTwoHundredMillisecondsApart) {
  fake.paths.executables[40] = "/Applications/zoom.us.app/Contents/MacOS/zoom.us";
  fake.audio.capturing = {40};
  EXPECT_EQ(record(1), 0);
  std::string expected = header;
  for (int i = 0; i < 5; ++i) {
    if (i > 0) expected += ",\n";
    expected += R"({"areas":[],"at":)" + std::to_string(clock.start + 200 * i) +
                R"(,"meetTabs":[],"mic":["zoom.us"]})";
  }
  EXPECT_EQ(readFile(path), expected + closing);
  EXPECT_EQ(clock.sleeps.size(), 5u);
  EXPECT_NE(testing_support::contents(out).find("\"polls\":5"), std::string::npos);
}

TEST_F(RecorderTest, SlowPollsFollowEachOtherWithoutSleeping) {
  clock.work = 0.3;
  EXPECT_EQ(record(1), 0);
  const std::string text = readFile(path);
  EXPECT_NE(text.find(std::to_string(clock.start + 300)), std::string::npos);
  EXPECT_NE(text.find(std::to_string(clock.start + 900)), std::string::npos);
  EXPECT_EQ(text.find(std::to_string(clock.start + 1200)), std::string::npos);
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(RecorderTest, ACallPageIsRecordedAndReadsBackAsTheSameTree) {
  const testing_support::Page page = testing_support::build(testing_support::callPage({"Alice", "Bob"}));
  fake.browser("com.google.Chrome", 7, "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
               fake.plant(*page.root));
  EXPECT_EQ(record(0.4), 0);

  simdjson::dom::parser parser;
  simdjson::dom::element document = parser.load(path);
  simdjson::dom::array polls = document["polls"].get_array();
  ASSERT_EQ(polls.size(), 2u);
  std::vector<std::vector<int64_t>> refs;
  for (simdjson::dom::element poll : polls) {
    simdjson::dom::array areas = poll["areas"].get_array();
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(std::string_view(areas.at(0)["app"].get_string().value()), "Google Chrome");
    EXPECT_EQ(std::string_view(poll["meetTabs"].at(0).get_string().value()), "Google Chrome");
    // The recorded tree is the page: the same texts in the same order.
    std::unique_ptr<Node> tree = decode(areas.at(0)["tree"]);
    std::vector<std::string> recorded, planted;
    for (const Node* n : tree->all()) recorded.push_back(n->role + ":" + n->text());
    for (const Node* n : page.root->all()) planted.push_back(n->role + ":" + n->text());
    EXPECT_EQ(recorded, planted);
    EXPECT_EQ(tree->url, "https://meet.google.com/abc-defg-hij");
    std::vector<int64_t> numbers;
    for (const Node* n : tree->all()) numbers.push_back(n->ref);
    refs.push_back(numbers);
  }
  // Seen on every look, so the numbers stay the same from poll to poll.
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0], refs[1]);
  EXPECT_EQ(refs[0].front(), 1);
  EXPECT_NE(testing_support::contents(out).find("\"tabs\":1"), std::string::npos);
}

TEST_F(RecorderTest, WithoutAccessibilityNothingIsRecordedAndTheFileIsUntouched) {
  fake.service.memory.setTrusted(false);
  writeFile(path, "keep");
  EXPECT_EQ(record(1), 2);
  EXPECT_EQ(testing_support::contents(err),
            "voxtrail: Accessibility is not allowed, so there is nothing to record\n");
  EXPECT_EQ(testing_support::contents(out), "");
  EXPECT_EQ(readFile(path), "keep");
}

TEST_F(RecorderTest, AnExistingFileIsEmptiedAndMadePrivate) {
  writeFile(path, "an older recording that is much longer than the new one");
  ::chmod(path.c_str(), 0644);
  EXPECT_EQ(record(0), 0);
  EXPECT_EQ(readFile(path), header + closing);
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(RecorderTest, AFileInAMissingFolderCannotBeWritten) {
  path = (dir / "missing" / "rec.json").string();
  EXPECT_EQ(record(1), 2);
  EXPECT_EQ(testing_support::contents(err), "voxtrail: cannot write " + path + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace voxtrail
