#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "testing/files.h"

#include "watcher/snapshot.h"

namespace voxtrail {
namespace {

using nlohmann::json;

using testing_support::contents;

std::unique_ptr<Node> decodeText(const std::string& text) {
  static simdjson::dom::parser parser;
  simdjson::dom::element element;
  EXPECT_EQ(parser.parse(text).get(element), simdjson::SUCCESS) << text;
  return decode(element);
}

std::string encoded(const Node& node) {
  return serialise(encode(node)).value();
}

TEST(EncodeTest, ANodeWithOnlyARoleHasRefAndRole) {
  Node node;
  node.role = "AXButton";
  EXPECT_EQ(encoded(node), R"({"ref":0,"role":"AXButton"})");
  EXPECT_EQ(encoded(Node{}), R"({"ref":0,"role":""})");
}

TEST(EncodeTest, WritesPresentFieldsInSortedOrder) {
  Node node;
  node.ref = 42;
  node.role = "AXWebArea";
  node.subrole = "AXLandmarkMain";
  node.classes = {"b", "a"};
  node.domId = "yDmH0d";
  node.title = "Meet - abc-defg-hij";
  node.value = "v";
  node.desc = "d";
  node.url = "https://meet.google.com/abc-defg-hij";
  node.frame = Rect{0, 25, 1440, 875};
  node.appendChild(std::make_unique<Node>()).role = "AXGroup";
  EXPECT_EQ(encoded(node),
            R"({"children":[{"ref":0,"role":"AXGroup"}],"classes":["b","a"],"desc":"d","domId":"yDmH0d",)"
            R"("frame":[0.0,25.0,1440.0,875.0],"ref":42,"role":"AXWebArea","subrole":"AXLandmarkMain",)"
            R"("title":"Meet - abc-defg-hij","url":"https:\/\/meet.google.com\/abc-defg-hij","value":"v"})");
}

TEST(EncodeTest, FramesAreNormalisedAndRoundedToTenthsHalvesAwayFromZero) {
  Node node;
  node.frame = Rect{10.04, 20.05, 300, 40.95};
  EXPECT_EQ(encode(node)["frame"].dump(), "[10.0,20.1,300.0,41.0]");
  node.frame = Rect{12.25, -12.25, 7.04, 0.05};
  EXPECT_EQ(encode(node)["frame"].dump(), "[12.3,-12.3,7.0,0.1]");
  node.frame = Rect{100, 50, -20.25, -10};
  EXPECT_EQ(encode(node)["frame"].dump(), "[79.8,40.0,20.3,10.0]");
}

TEST(EncodeDecodeTest, EveryFieldComesBack) {
  Node node;
  node.ref = 9'007'199'254'740'993;  // beyond the integers a double holds exactly
  node.role = "AXWebArea";
  node.subrole = "AXLandmarkMain";
  node.classes = {"VfPpkd-Bz112c-LgbsSe", "yHy1rc", "eT1oJ"};
  node.domId = "ow3";
  node.title = "Meet – Zoë \"Z\" / \\ \t";
  node.value = "\u2019s";
  node.desc = "Turn off microphone (ctrl + d)";
  node.url = "https://meet.google.com/abc-defg-hij?authuser=0";
  node.frame = Rect{10.04, 20.05, 300, 40.95};
  Node& child = node.appendChild(std::make_unique<Node>());
  child.ref = 2;
  child.role = "AXButton";
  child.appendChild(std::make_unique<Node>()).ref = 3;
  node.appendChild(std::make_unique<Node>()).ref = 4;

  const std::unique_ptr<Node> back = decodeText(encoded(node));
  EXPECT_EQ(back->ref, node.ref);
  EXPECT_EQ(back->role, node.role);
  EXPECT_EQ(back->subrole, node.subrole);
  EXPECT_EQ(back->classes, node.classes);
  EXPECT_EQ(back->domId, node.domId);
  EXPECT_EQ(back->title, node.title);
  EXPECT_EQ(back->value, node.value);
  EXPECT_EQ(back->desc, node.desc);
  EXPECT_EQ(back->url, node.url);
  EXPECT_EQ(back->frame, (Rect{10.0, 20.1, 300.0, 41.0}));
  EXPECT_EQ(back->parent(), nullptr);
  std::vector<int64_t> refs;
  for (const Node* n : back->all()) refs.push_back(n->ref);
  EXPECT_EQ(refs, (std::vector<int64_t>{node.ref, 2, 3, 4}));
  ASSERT_EQ(back->children().size(), 2u);
  EXPECT_EQ(back->children()[0]->parent(), back.get());
  EXPECT_EQ(back->children()[0]->children()[0]->parent(), back->children()[0].get());
  EXPECT_EQ(back->children()[0]->role, "AXButton");
}

struct FrameCase {
  const char* frame;
  std::optional<Rect> expected;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.frame;
}

class DecodeFrameTest : public testing::TestWithParam<FrameCase> {};

TEST_P(DecodeFrameTest, NeedsExactlyFourNumbersWithinAMillion) {
  const FrameCase& c = GetParam();
  EXPECT_EQ(decodeText(std::string(R"({"frame":)") + c.frame + "}")->frame, c.expected) << c.frame;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeFrameTest,
    testing::Values(FrameCase{"[1,2.5,3,4]", Rect{1, 2.5, 3, 4}},
                    FrameCase{"[1000000,-1000000,0,1e6]", Rect{1e6, -1e6, 0, 1e6}},
                    FrameCase{"[-1.5,0,-3,18446744073709551615]", std::nullopt},
                    FrameCase{"[\"1\",2,3,4]", std::nullopt}, FrameCase{"[1,2,3]", std::nullopt},
                    FrameCase{"[1,2,3,4,5]", std::nullopt}, FrameCase{"[1,2,3,2000000]", std::nullopt},
                    FrameCase{"[1,2,1000000.1,4]", std::nullopt}, FrameCase{"[1,2,null,4]", std::nullopt},
                    FrameCase{"[]", std::nullopt}, FrameCase{"{\"x\":1}", std::nullopt},
                    FrameCase{"5", std::nullopt}));

struct RefCase {
  const char* ref;
  int64_t expected;
};

void PrintTo(const RefCase& c, std::ostream* os) {
  *os << c.ref;
}

class DecodeRefTest : public testing::TestWithParam<RefCase> {};

TEST_P(DecodeRefTest, CutsFractionsAndClampsToTheInt64Range) {
  const RefCase& c = GetParam();
  EXPECT_EQ(decodeText(std::string(R"({"ref":)") + c.ref + "}")->ref, c.expected) << c.ref;
}

constexpr int64_t most = std::numeric_limits<int64_t>::max();
constexpr int64_t least = std::numeric_limits<int64_t>::min();

INSTANTIATE_TEST_SUITE_P(Cases, DecodeRefTest,
                         testing::Values(RefCase{"7", 7}, RefCase{"7.9", 7}, RefCase{"-7.9", -7},
                                         RefCase{"-0.5", 0}, RefCase{"79e-1", 7}, RefCase{"1e3", 1000},
                                         RefCase{"\"7\"", 0}, RefCase{"true", 0}, RefCase{"null", 0},
                                         RefCase{"[7]", 0}, RefCase{"9223372036854775807", most},
                                         RefCase{"9223372036854775808", most},
                                         RefCase{"18446744073709551615", most}, RefCase{"1e30", most},
                                         RefCase{"9.3e18", most}, RefCase{"-9223372036854775808", least},
                                         RefCase{"-1e30", least}, RefCase{"-9.3e18", least}));

TEST(DecodeTest, AMissingRefIsZero) {
  EXPECT_EQ(decodeText(R"({"role":"AXGroup"})")->ref, 0);
}

TEST(DecodeTest, WrongTypesAndUnknownKeysGiveDefaults) {
  const auto node =
      decodeText(R"({"role":5,"subrole":null,"title":["x"],"value":{},"desc":true,"url":1,"domId":false,)"
                 R"("classes":"a","children":{"role":"x"},"frame":null,"other":"ignored"})");
  EXPECT_EQ(node->ref, 0);
  EXPECT_EQ(node->role, "");
  EXPECT_EQ(node->subrole, "");
  EXPECT_EQ(node->title, "");
  EXPECT_EQ(node->value, "");
  EXPECT_EQ(node->desc, "");
  EXPECT_EQ(node->url, "");
  EXPECT_EQ(node->domId, "");
  EXPECT_TRUE(node->classes.empty());
  EXPECT_TRUE(node->children().empty());
  EXPECT_EQ(node->frame, std::nullopt);
}

TEST(DecodeTest, ClassesMustAllBeStrings) {
  EXPECT_EQ(decodeText(R"({"classes":["a","b","a"]})")->classes, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_TRUE(decodeText(R"({"classes":["a",1,"b"]})")->classes.empty());
}

TEST(DecodeTest, ChildrenMustAllBeObjects) {
  EXPECT_TRUE(decodeText(R"({"children":[{"role":"A"},1,{"role":"B"}]})")->children().empty());
  EXPECT_TRUE(decodeText(R"({"children":[{"role":"A"},[]]})")->children().empty());
  const auto node = decodeText(R"({"children":[{"role":"A","children":[{"role":"C"}]},{"role":"B"}]})");
  std::vector<std::string> roles;
  for (const Node* n : node->all()) roles.push_back(n->role);
  EXPECT_EQ(roles, (std::vector<std::string>{"", "A", "C", "B"}));
}

TEST(DecodeTest, TheFirstOfRepeatedKeysCounts) {
  const auto node = decodeText(R"({"role":"A","role":"B","ref":1,"ref":2,"children":[{}],"children":[]})");
  EXPECT_EQ(node->role, "A");
  EXPECT_EQ(node->ref, 1);
  EXPECT_EQ(node->children().size(), 1u);
}

TEST(DecodeTest, ANonObjectGivesADefaultNode) {
  for (const char* text : {"[1,2]", "7", "\"AXGroup\"", "null"}) {
    const auto node = decodeText(text);
    EXPECT_EQ(node->ref, 0);
    EXPECT_EQ(node->role, "");
    EXPECT_TRUE(node->children().empty());
  }
}

// {"children":[{"children":[ ... {"ref":N} ... ]}]}, N levels of nodes.
std::string nested(size_t levels) {
  std::string text;
  text.reserve(levels * 16);
  for (size_t i = 1; i < levels; ++i) text += R"({"children":[)";
  text += R"({"ref":7})";
  for (size_t i = 1; i < levels; ++i) text += "]}";
  return text;
}

size_t depthOf(const Node& root) {
  size_t depth = 1;
  for (const Node* node = &root; !node->children().empty(); node = node->children()[0].get()) ++depth;
  return depth;
}

TEST(DecodeTest, TheDeepestDocumentTheParserAcceptsDecodes) {
  simdjson::dom::parser parser;  // the default depth cap
  simdjson::dom::element element;
  size_t levels = 1;
  while (parser.parse(nested(levels + 1)).get(element) == simdjson::SUCCESS) ++levels;
  EXPECT_LE(levels, 1024u / 2) << "every node level is an object and an array";
  ASSERT_EQ(parser.parse(nested(levels)).get(element), simdjson::SUCCESS);
  const auto root = decode(element);
  EXPECT_EQ(depthOf(*root), levels);
  EXPECT_EQ(root->all().back()->ref, 7);
  EXPECT_TRUE(serialise(encode(*root)).has_value());
}

TEST(DecodeTest, DepthDoesNotUseTheCallStack) {
  const size_t levels = 200'000;
  const std::string text = nested(levels);
  simdjson::dom::parser parser;
  ASSERT_EQ(parser.allocate(text.size(), 2 * levels + 2), simdjson::SUCCESS);
  simdjson::dom::element element;
  ASSERT_EQ(parser.parse(text).get(element), simdjson::SUCCESS);
  const auto root = decode(element);
  EXPECT_EQ(depthOf(*root), levels);
  const std::optional<std::string> back = serialise(encode(*root));
  ASSERT_TRUE(back.has_value());
  // Every level gains ,"ref":0,"role":"" and the innermost ,"role":"".
  EXPECT_EQ(back->size(), text.size() + (levels - 1) * 18 + 10);
}

TEST(SerialiseTest, InvalidUtf8IsAbsent) {
  EXPECT_EQ(serialise(json{{"title", "\xff"}}), std::nullopt);
  EXPECT_EQ(serialise(json{{"a/b", "c/d"}}), R"({"a\/b":"c\/d"})");
}

const std::string header =
    R"({"format":"voxtrail-snapshot","interval":0.2,"rediscoverEvery":10,"version":1,"polls":[)"
    "\n";

class SnapshotWriterTest : public testing::Test {
 protected:
  void TearDown() override { std::fclose(file); }
  std::FILE* file = std::tmpfile();
};

TEST_F(SnapshotWriterTest, ZeroPollsMakeAValidDocument) {
  SnapshotWriter writer(file);
  ASSERT_TRUE(writer.header());
  ASSERT_TRUE(writer.finish());
  const std::string text = contents(file);
  EXPECT_EQ(text, header + "\n]}\n");
  simdjson::dom::parser parser;
  simdjson::dom::array polls;
  ASSERT_EQ(parser.parse(text)["polls"].get_array().get(polls), simdjson::SUCCESS);
  EXPECT_EQ(polls.size(), 0u);
  EXPECT_EQ(writer.polls(), 0);
}

TEST_F(SnapshotWriterTest, EveryPollSitsOnALineOfItsOwn) {
  Node tree;
  tree.ref = 1;
  tree.role = "AXWebArea";
  tree.url = "https://meet.google.com/x";
  SnapshotWriter writer(file);
  ASSERT_TRUE(writer.header());
  ASSERT_TRUE(writer.poll({{"at", 1000},
                           {"mic", json::array()},
                           {"meetTabs", {"Chrome"}},
                           {"areas", {{{"tree", encode(tree)}, {"app", "Chrome"}}}}}));
  EXPECT_FALSE(writer.poll({{"at", 1200}, {"mic", {"Bad\xff"}}}))
      << "a poll that cannot be written is left out";
  ASSERT_TRUE(writer.poll(
      {{"at", 1400}, {"mic", {"zoom.us"}}, {"meetTabs", json::array()}, {"areas", json::array()}}));
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(writer.polls(), 2);
  const std::string text = contents(file);
  EXPECT_EQ(
      text,
      header +
          R"({"areas":[{"app":"Chrome","tree":{"ref":1,"role":"AXWebArea","url":"https:\/\/meet.google.com\/x"}}],)"
          R"("at":1000,"meetTabs":["Chrome"],"mic":[]})"
          ",\n"
          R"({"areas":[],"at":1400,"meetTabs":[],"mic":["zoom.us"]})"
          "\n]}\n");
  simdjson::dom::parser parser;
  simdjson::dom::array polls;
  ASSERT_EQ(parser.parse(text)["polls"].get_array().get(polls), simdjson::SUCCESS);
  EXPECT_EQ(polls.size(), 2u);
  const auto back = decode(polls.at(0)["areas"].at(0)["tree"].value());
  EXPECT_EQ(back->url, "https://meet.google.com/x");
}

TEST(IntegerOfTest, IsAbsentForNonNumbers) {
  simdjson::dom::parser parser;
  simdjson::dom::element element;
  ASSERT_EQ(parser.parse(std::string(R"(["1",null,true,{},[],1.9])")).get(element), simdjson::SUCCESS);
  simdjson::dom::array list = element.get_array().value();
  std::vector<std::optional<int64_t>> values;
  for (simdjson::dom::element entry : list) values.push_back(integerOf(entry));
  EXPECT_EQ(values, (std::vector<std::optional<int64_t>>{std::nullopt, std::nullopt, std::nullopt,
                                                         std::nullopt, std::nullopt, 1}));
}

}  // namespace
}  // namespace voxtrail
