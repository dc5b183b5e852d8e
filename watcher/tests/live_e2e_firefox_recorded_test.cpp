// Call pages as Firefox ESR shows them on the accessibility bus (and the page of plain boxes as
// Chromium shows it too), recorded by voxtrail from the
// fixture call page and from the page built the way the Meet client builds it (grid state):
// the analysis of every recorded poll and the replay of each recording, with no browser.
// What these trees show and a hand-built one would not: text runs turned into static texts
// cut at their lines (a tile's avatar letter apart from the name), and, on the Meet-like
// page, no object for the controls bar's own box (Firefox keeps no plain flex container), so
// the bar's buttons have the page around the tiles as their nearest common ancestor.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <simdjson.h>

#include "analysis/report.h"
#include "capture/text.h"
#include "testing/files.h"
#include "testing/process.h"
#include "watcher/snapshot.h"
#include "watcher/tests/live_e2e.h"

namespace voxtrail {
namespace {

using live_e2e::json;

std::vector<std::unique_ptr<Node>> recordedPages(const std::string& name) {
  const std::filesystem::path file = testing_support::sourceFile("watcher/tests/live_e2e_data/" + name);
  simdjson::dom::parser parser;
  simdjson::dom::element document;
  std::vector<std::unique_ptr<Node>> pages;
  if (parser.load(file.string()).get(document)) {
    ADD_FAILURE() << "cannot read " << file;
    return pages;
  }
  for (simdjson::dom::element poll : document["polls"].get_array())
    for (simdjson::dom::element area : poll["areas"].get_array()) pages.push_back(decode(area["tree"]));
  return pages;
}

std::vector<std::string> namesOf(const std::vector<Tile>& tiles, bool self) {
  std::vector<std::string> out;
  for (const Tile& t : tiles)
    if (t.isSelf == self) out.push_back(t.name);
  return out;
}

struct RecordedCase {
  std::string name;
  std::string file;
  std::vector<std::string> signals;
};

void PrintTo(const RecordedCase& c, std::ostream* os) {
  *os << c.file;
}

class FirefoxRecordedPageTest : public testing::TestWithParam<RecordedCase> {};

// Every poll: a call page that opens, whose tiles name exactly the others and the user.
TEST_P(FirefoxRecordedPageTest, NamesExactlyTheOthersAndTheUser) {
  const auto pages = recordedPages(GetParam().file);
  ASSERT_GE(pages.size(), 10u);
  for (const auto& page : pages) {
    const Report report = analyse(*page, Settings{});
    EXPECT_EQ(report.signals, GetParam().signals) << report.strategy;
    EXPECT_GE(report.score, openScore);
    EXPECT_EQ(namesOf(report.tiles, false), live_e2e::others) << report.strategy;
    ASSERT_EQ(namesOf(report.tiles, true).size(), 1u) << report.strategy;
    // Each other's tile is the tile's own box, not the avatar letter's run nor the grid.
    for (const Tile& t : report.tiles) {
      ASSERT_EQ(t.refs.size(), 1u) << t.name;
      const Node* tile = nullptr;
      for (const Node* n : page->all())
        if (n->ref == t.refs[0]) tile = n;
      ASSERT_NE(tile, nullptr);
      EXPECT_EQ(tile->role, "AXGroup") << t.name;
      ASSERT_TRUE(tile->frame);
      EXPECT_GT(tile->frame->w(), 500) << t.name;
      EXPECT_LT(tile->frame->w(), 600) << t.name;
      EXPECT_FALSE(t.place) << t.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, FirefoxRecordedPageTest,
    testing::Values(RecordedCase{"call", "firefox-call.snapshot", {"url", "leave", "controls", "tiles"}},
                    // The controls bar has no box of its own, nor a role or a label.
                    RecordedCase{"meet_grid", "firefox-meet-grid.snapshot", {"url", "leave", "tiles"}}),
    [](const testing::TestParamInfo<RecordedCase>& param) { return param.param.name; });

// The page of plain boxes (testing/fixtures/plain/call.html) as Chromium shows it: each tile
// its own box, which is the tile, placed by nothing else.
TEST(ChromiumPlainPageTest, EachTileIsItsOwnBox) {
  const auto pages = recordedPages("chromium-plain.snapshot");
  ASSERT_GE(pages.size(), 10u);
  for (const auto& page : pages) {
    const Report report = analyse(*page, Settings{});
    ASSERT_EQ(namesOf(report.tiles, false), live_e2e::plainPage("rec-plain").names) << report.strategy;
    for (const Tile& t : report.tiles) {
      EXPECT_FALSE(t.place) << t.name;
      for (const Node* n : page->all()) {
        if (n->ref == t.refs.at(0)) {
          EXPECT_EQ(n->classes.at(0), "tile") << t.name;
        }
      }
    }
  }
}

// The same page as Firefox shows it: Firefox keeps no object for a tile's box, so each tile's
// name, button and level meter stand side by side under the grid. Every tile is placed in the
// grid, each area holds its own name and button and no other's, the areas do not overlap, and
// every level-meter bar lies in exactly one of them.
TEST(FirefoxPlainPageTest, EachTileIsTheAreaOfTheGridAroundItsName) {
  const auto pages = recordedPages("firefox-plain.snapshot");
  ASSERT_GE(pages.size(), 10u);
  const testing_support::CallPage plain = live_e2e::plainPage("rec-plain");
  size_t bars = 0;
  for (const auto& page : pages) {
    const Report report = analyse(*page, Settings{});
    ASSERT_EQ(namesOf(report.tiles, false), plain.names) << report.strategy;
    ASSERT_EQ(namesOf(report.tiles, true), std::vector<std::string>{"Dana Lee"}) << report.strategy;
    const std::vector<const Node*> nodes = page->all();
    const auto byRef = [&](int64_t ref) -> const Node* {
      for (const Node* n : nodes)
        if (n->ref == ref) return n;
      return nullptr;
    };
    std::optional<int64_t> within;
    for (const Tile& t : report.tiles) {
      ASSERT_TRUE(t.place) << t.name;
      if (!within) within = t.place->within;
      EXPECT_EQ(t.place->within, *within) << t.name;
      const Node* name = byRef(t.refs.at(0));
      ASSERT_NE(name, nullptr);
      ASSERT_EQ(name->parent(), byRef(*within)) << t.name;
      const Rect& area = t.place->area;
      const auto inside = [&](const Node& n) {
        return n.frame && n.frame->midX() >= area.minX() && n.frame->midX() < area.maxX() &&
               n.frame->midY() >= area.minY() && n.frame->midY() < area.maxY();
      };
      EXPECT_TRUE(inside(*name)) << t.name;
      for (const auto& child : name->parent()->children()) {
        const std::string label = lowercased(child->title);
        if (label.rfind("more options for ", 0) != 0) continue;
        EXPECT_EQ(inside(*child), label == "more options for " + lowercased(t.name))
            << t.name << ": " << label;
      }
      for (const Tile& other : report.tiles) {
        if (&other == &t) continue;
        const Rect& b = other.place->area;
        const bool apart = area.maxX() <= b.minX() || b.maxX() <= area.minX() || area.maxY() <= b.minY() ||
                           b.maxY() <= area.minY();
        EXPECT_TRUE(apart) << t.name << " and " << other.name;
      }
    }
    for (const auto& child : byRef(*within)->children()) {
      const std::vector<const Node*> inside = child->all();
      if (std::none_of(inside.begin(), inside.end(), [](const Node* n) { return n->text() == "|"; }))
        continue;
      ++bars;
      size_t holders = 0;
      for (const Tile& t : report.tiles) {
        const Rect& a = t.place->area;
        holders += child->frame->midX() >= a.minX() && child->frame->midX() < a.maxX() &&
                   child->frame->midY() >= a.minY() && child->frame->midY() < a.maxY();
      }
      EXPECT_EQ(holders, 1u);
    }
  }
  EXPECT_GT(bars, 0u) << "no level-meter bar in the recording";
}

std::vector<json> replayed(const std::string& name) {
  const auto run =
      testing_support::run({testing_support::program("voxtrail"), "--replay",
                            testing_support::sourceFile("watcher/tests/live_e2e_data/" + name).string()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<json> events;
  std::istringstream out(run.out);
  std::string line;
  while (std::getline(out, line)) {
    const auto e = live_e2e::event(line);
    EXPECT_TRUE(e) << line;
    if (e) events.push_back(*e);
  }
  return events;
}

// The recording of the fixture call page replays as it went live: the call with its names,
// the speakers as the page's schedule had them.
TEST(FirefoxRecordingTest, TheCallPageReplaysWithItsNamesAndSpeakers) {
  const std::vector<json> events = replayed("firefox-call.snapshot");
  std::vector<json> meets;
  std::copy_if(events.begin(), events.end(), std::back_inserter(meets),
               [](const json& e) { return e["type"] == "meet"; });
  ASSERT_EQ(meets.size(), 1u);
  EXPECT_EQ(meets[0]["names"], json(live_e2e::others));
  EXPECT_GE(live_e2e::checkedSpeakers(events, live_e2e::callPage("rec-fire-fox")).size(), 2u);
}

// The Meet-like page: its names, and no speaker, since Firefox keeps no object of what shows
// who speaks there.
TEST(FirefoxRecordingTest, TheMeetLikePageReplaysWithItsNamesAndNoSpeaker) {
  const std::vector<json> events = replayed("firefox-meet-grid.snapshot");
  size_t meets = 0;
  for (const json& e : events) {
    if (e["type"] == "meet") {
      ++meets;
      EXPECT_EQ(e["names"], json(live_e2e::others));
    }
    EXPECT_NE(e["type"], "speaker") << e.dump();
  }
  EXPECT_EQ(meets, 1u);
}

// The page of plain boxes replays with its names and its speakers as the schedule had them.
class PlainPageTest : public testing::TestWithParam<std::string> {};

TEST_P(PlainPageTest, ReplaysWithItsNamesAndSpeakers) {
  const testing_support::CallPage plain = live_e2e::plainPage("rec-plain");
  const std::vector<json> events = replayed(GetParam() + "-plain.snapshot");
  std::vector<json> meets;
  std::copy_if(events.begin(), events.end(), std::back_inserter(meets),
               [](const json& e) { return e["type"] == "meet"; });
  ASSERT_EQ(meets.size(), 1u);
  EXPECT_EQ(meets[0]["names"], json(plain.names));
  EXPECT_GE(live_e2e::checkedSpeakers(events, plain).size(), 2u);
}

// A 43-character name cut by an ellipsis in a 137-pixel strip tile: Firefox frames its text
// by its first and last characters, well past the tile, and it is still the tile's name.
TEST(FirefoxRecordingTest, ALongNameCutShortIsTheNameOfItsTile) {
  const auto pages = recordedPages("firefox-long-name.snapshot");
  ASSERT_GE(pages.size(), 10u);
  const std::string name = "Bartholomew Alexander Fitzgerald-Montgomery";
  for (const auto& page : pages) {
    const Report report = analyse(*page, Settings{});
    EXPECT_EQ(namesOf(report.tiles, false), (std::vector<std::string>{"Alice Smith", name, "Chen Wei"}))
        << report.strategy;
    for (const Node* n : page->all()) {
      if (n->value != name) continue;
      // What the recording shows: the text runs past every box around it but the page.
      ASSERT_TRUE(n->frame);
      EXPECT_GT(n->frame->w(), 200);
      ASSERT_TRUE(n->parent() && n->parent()->parent() && n->parent()->parent()->frame);
      EXPECT_LT(n->parent()->parent()->frame->w(), 140);
    }
  }
}

// The Meet-like page with captions on, as Firefox shows it: each turn's name and words stand
// side by side in the captions region (Firefox left out each turn's own box). In every poll
// the newest turn is the one the page's schedule had shortly before, and the replay names
// the speakers from it, though the tiles show nothing of who speaks.
TEST(FirefoxRecordingTest, TheMeetCaptionsNameTheSpeakersInTheReplay) {
  live_e2e::MeetState s = live_e2e::meetState("captions");
  s.page.code = "rec-fire-cap";
  const std::filesystem::path file =
      testing_support::sourceFile("watcher/tests/live_e2e_data/firefox-meet-captions.snapshot");
  simdjson::dom::parser parser;
  simdjson::dom::element document;
  ASSERT_FALSE(parser.load(file.string()).get(document));
  size_t turns = 0;
  for (simdjson::dom::element poll : document["polls"].get_array()) {
    const int64_t at = poll["at"].get_int64();
    for (simdjson::dom::element area : poll["areas"].get_array()) {
      const std::unique_ptr<Node> page = decode(area["tree"]);
      const std::vector<const Node*> nodes = page->all();
      const Node* region = captionsRegion(nodes);
      ASSERT_NE(region, nullptr);
      EXPECT_EQ(analyse(*page, Settings{}).captions, region->ref);
      const std::optional<CaptionTurn> turn = newestTurn(*region);
      if (!turn) continue;
      ++turns;
      EXPECT_TRUE(turn->name == s.page.speakerAt(at) || turn->name == s.page.speakerAt(at - 1000))
          << turn->name << " at " << at;
      EXPECT_EQ(turn->words.find(turn->name), std::string::npos) << turn->words;
    }
  }
  EXPECT_GT(turns, 10u);
  const std::vector<json> events = replayed("firefox-meet-captions.snapshot");
  EXPECT_GE(live_e2e::checkedSpeakers(events, s.page).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Browsers, PlainPageTest, testing::Values("firefox", "chromium"));

}  // namespace
}  // namespace voxtrail
