// Call pages built the way the Meet web client builds them (testing/fixtures/meet/call.html),
// as Debian's Chromium gives them on the accessibility bus: each data file is a snapshot that
// voxtrail recorded from that page in one of its states, cut to a few polls. What they show
// and a hand-built tree would not: the name is a bare static text several wrappers inside the
// tile (no exposed node carries "notranslate" for it), icon glyphs are exposed as texts under
// a node with the icon font's classes, and the people list's "(You)" is a text of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <simdjson.h>

#include "analysis/names.h"
#include "analysis/report.h"
#include "capture/text.h"
#include "testing/files.h"
#include "testing/page.h"
#include "watcher/snapshot.h"

namespace voxtrail {
namespace {

using namespace testing_support;

// The web area of every poll of a recorded snapshot, in poll order.
std::vector<std::unique_ptr<Node>> recordedPages(const std::string& state) {
  const std::filesystem::path file = sourceFile("analysis/tests/data/meet/" + state + ".snapshot");
  simdjson::dom::parser parser;
  simdjson::dom::element document;
  std::vector<std::unique_ptr<Node>> pages;
  if (parser.load(file.string()).get(document)) {
    ADD_FAILURE() << "cannot read " << file;
    return pages;
  }
  for (simdjson::dom::element poll : document["polls"].get_array()) {
    for (simdjson::dom::element area : poll["areas"].get_array()) pages.push_back(decode(area["tree"]));
  }
  return pages;
}

std::vector<std::string> namesOf(const std::vector<Tile>& tiles, bool self) {
  std::vector<std::string> out;
  for (const Tile& t : tiles)
    if (t.isSelf == self) out.push_back(t.name);
  return out;
}

const std::vector<std::string> three{"Alice Smith", "Bob Martin", "Chen Wei"};

struct StateCase {
  std::string state;
  std::vector<std::string> others;  // the other participants the page shows, in tile order
};

void PrintTo(const StateCase& c, std::ostream* os) {
  *os << c.state;
}

class RecordedMeetPageTest : public testing::TestWithParam<StateCase> {};

// Every poll of every state: a call page of score 5 whose tiles name exactly the others shown
// and the user, in every strategy no glyph, no overflow count and no self marker.
TEST_P(RecordedMeetPageTest, NamesExactlyTheOthersShownAndTheUser) {
  const auto pages = recordedPages(GetParam().state);
  ASSERT_FALSE(pages.empty());
  for (const auto& page : pages) {
    const Report report = analyse(*page, Settings{});
    EXPECT_EQ(report.score, 5);
    EXPECT_EQ(report.signals, (std::vector<std::string>{"url", "leave", "controls", "tiles"}));
    EXPECT_EQ(namesOf(report.tiles, false), GetParam().others) << report.strategy;
    EXPECT_EQ(namesOf(report.tiles, true).size(), 1u) << report.strategy;
    // Chromium keeps each tile's own box: no tile is placed by the screen alone.
    for (const Tile& t : report.tiles) EXPECT_FALSE(t.place) << t.name;

    Settings one;
    for (const char* strategy : {"class", "layout", "labels", "repeated"}) {
      one.only = strategy;
      for (const Tile& t : analyse(*page, one).tiles) {
        const std::string lower = lowercased(t.name);
        EXPECT_FALSE(lower == "mic_off" || lower == "frame_person" || lower == "search" ||
                     lower == "present_to_all" || lower == "more_vert")
            << strategy << " takes a glyph: " << t.name;
        EXPECT_NE(lower, "5 others") << strategy;
        EXPECT_NE(lower, "(you)") << strategy;
        // The user's name, from the people list, is never another participant.
        if (lower == "dana lee") {
          EXPECT_TRUE(t.isSelf) << strategy;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, RecordedMeetPageTest,
    testing::Values(
        StateCase{"grid", three}, StateCase{"pinned", three}, StateCase{"spotlight", {"Alice Smith"}},
        StateCase{"presenting", three}, StateCase{"captions", three}, StateCase{"panels", three},
        StateCase{
            "many",
            {"Alice Smith", "Bob Martin", "Chen Wei", "Dev Patel", "Eva Novak", "Femi Okafor", "Gus Berg"}},
        StateCase{"german", three}, StateCase{"renamed", three},
        // A 43-character name cut by an ellipsis in a strip
        // tile beside a presentation, the People panel open.
        StateCase{"long-name", {"Alice Smith", "Bartholomew Alexander Fitzgerald-Montgomery", "Chen Wei"}}),
    [](const testing::TestParamInfo<StateCase>& param) {
      std::string name = param.param.state;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// A busy call: reactions floating over the page with the person's name, a raised hand with
// "Raised hand" on a tile, two notices stacked below the grid in a live region ("NAME joined",
// "NAME reacted with 👏", "NAME raised a hand"), and Priya Raman joining and leaving. In no
// strategy is a notice, a reaction or a raised hand a tile or a name; the tiles are the
// others shown, Priya's among them while she is there.
TEST(RecordedMeetPage, ABusyCallsNoticesReactionsAndRaisedHandsAreNoNames) {
  const auto pages = recordedPages("busy");
  ASSERT_EQ(pages.size(), 4u);
  size_t withPriya = 0;
  for (const auto& page : pages) {
    const Report report = analyse(*page, Settings{});
    std::vector<std::string> expected = three;
    for (const Node* n : page->all())
      if (n->role == "AXStaticText" && n->value == "Priya Raman") {
        expected.push_back("Priya Raman");
        ++withPriya;
        break;
      }
    EXPECT_EQ(namesOf(report.tiles, false), expected) << report.strategy;
    Settings one;
    for (const char* strategy : {"class", "layout", "labels", "repeated"}) {
      one.only = strategy;
      for (const Tile& t : analyse(*page, one).tiles) {
        const std::string lower = lowercased(t.name);
        for (const char* notice : {"reacted", "raised", "joined", " left", "hand"})
          EXPECT_EQ(lower.find(notice), std::string::npos) << strategy << " takes a notice: " << t.name;
      }
    }
  }
  EXPECT_GE(withPriya, 1u);
}

// The obfuscated class names are today's on one page and all renamed on the other: the
// analysis gives the same verdict.
TEST(RecordedMeetPage, RenamedTokensGiveTheSameReport) {
  const auto today = recordedPages("grid");
  const auto renamed = recordedPages("renamed");
  ASSERT_FALSE(today.empty());
  ASSERT_FALSE(renamed.empty());
  const Report a = analyse(*today.front(), Settings{});
  const Report b = analyse(*renamed.front(), Settings{});
  EXPECT_EQ(a.score, b.score);
  EXPECT_EQ(a.strategy, b.strategy);
  EXPECT_EQ(a.counts, b.counts);
  EXPECT_EQ(namesOf(a.tiles, false), namesOf(b.tiles, false));
  // And the two pages differ in their class names indeed.
  const auto classes = [](const Node& root) {
    std::vector<std::string> all;
    for (const Node* n : root.all()) all.insert(all.end(), n->classes.begin(), n->classes.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
  };
  EXPECT_NE(classes(*today.front()), classes(*renamed.front()));
}

// The people list names the user with a separate "(You)": with labels alone, which finds the
// user's name in that list, the user is still the user's own.
TEST(RecordedMeetPage, ThePeopleListsUserIsTheUsersOwn) {
  const auto pages = recordedPages("panels");
  bool listed = false;
  for (const auto& page : pages) {
    Settings labels;
    labels.only = "labels";
    const Report report = analyse(*page, labels);
    EXPECT_EQ(namesOf(report.tiles, false), three);
    const auto self = namesOf(report.tiles, true);
    if (std::find(self.begin(), self.end(), "Dana Lee") != self.end()) listed = true;
  }
  EXPECT_TRUE(listed) << "no poll shows the people list";
}

// Glyphs, hand-built as the bus gives them: a text under a node with an icon-font class and
// "notranslate". What marks a glyph is both: the node's classes and the ligature form of its
// text. Names that look like ligature names ("mic", "alice") in a plain span.notranslate, and a
// capitalised "Mic" even under an icon font, stay names.
El glyph(const std::string& name, Rect at) {
  return group(at, {text(name, at)}).withClasses({"google-symbols", "notranslate"});
}
El tileWith(const std::string& label, Rect box, std::vector<El> more) {
  const Rect name{box.x + 12, box.y + box.height - 32, 120, 20};
  return group(box,
               {group(name, {text(label, name).withClasses({"notranslate"})}).withClasses({"notranslate"})})
      .with(std::move(more));
}

struct GlyphCase {
  std::string name;
  bool named;
};

class GlyphTest : public testing::TestWithParam<GlyphCase> {};

TEST_P(GlyphTest, AGlyphIsNeverANameInAnyStrategy) {
  // One tile holds only the glyph where a name would be; the other a real name.
  const Page page = build(web(
      "https://meet.google.com/abc-defg-hij", Rect{0, 0, 1280, 800},
      {group(Rect{0, 0, 1280, 700}, {group(Rect{0, 0, 400, 225}, {glyph(GetParam().name, {12, 193, 60, 20})}),
                                     tileWith("Bob Martin", {420, 0, 400, 225}, {})}),
       group(Rect{0, 720, 1280, 80},
             buttonRow({"Turn off microphone", "Turn off camera", "Raise hand", "More options", "Leave call"},
                       400, 740))}));
  Settings one;
  for (const char* strategy : {"class", "layout", "labels", "repeated"}) {
    one.only = strategy;
    const auto named = namesOf(analyse(*page.root, one).tiles, false);
    EXPECT_EQ(std::find(named.begin(), named.end(), GetParam().name) != named.end(),
              GetParam().named && std::string(strategy) != "labels")
        << strategy;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GlyphTest,
                         testing::Values(GlyphCase{"mic_off", false}, GlyphCase{"more_vert", false},
                                         GlyphCase{"search", false}, GlyphCase{"mic", false},
                                         // Not the form of a ligature name: a name, whatever its font.
                                         GlyphCase{"Mic", true}, GlyphCase{"Anna Lee", true}));

TEST(GlyphTest, LowerCaseNamesInPlainNotranslateSpansStayNames) {
  const Page page = build(web(
      "https://meet.google.com/abc-defg-hij", Rect{0, 0, 1280, 800},
      {group(Rect{0, 0, 1280, 700},
             {tileWith("mic", {0, 0, 400, 225}, {}),
              tileWith("alice", {420, 0, 400, 225}, {glyph("mic_off", {780, 10, 24, 24})})}),
       group(Rect{0, 720, 1280, 80},
             buttonRow({"Turn off microphone", "Turn off camera", "Raise hand", "More options", "Leave call"},
                       400, 740))}));
  Settings one;
  for (const char* strategy : {"class", "layout", "repeated"}) {
    one.only = strategy;
    EXPECT_EQ(namesOf(analyse(*page.root, one).tiles, false), (std::vector<std::string>{"mic", "alice"}))
        << strategy;
  }
}

// Where the user's row stands in a people list, and on which side of the name its separate
// "(You)" is: the marker belongs to the name of its own row, never to a name of the row before.
struct SelfMarkerCase {
  const char* what;
  bool ownFirst;      // the user's row comes before the other person's
  bool markerBefore;  // "(You)" comes before the name in the user's row
};

void PrintTo(const SelfMarkerCase& c, std::ostream* os) {
  *os << c.what;
}

class SelfMarkerTest : public testing::TestWithParam<SelfMarkerCase> {};

// A row of a people list: the name and, in the user's row, "(You)" as a text of its own, then
// "Meeting host".
TEST_P(SelfMarkerTest, TheNameBesideASeparateYouIsTheUsersInEveryPlace) {
  const auto row = [](const std::string& name, double y, bool own) {
    std::vector<El> texts{text(name, {980, y, 80, 17})};
    if (own) {
      const El marker = text("(You)", {1060, y, 36, 17});
      texts.insert(GetParam().markerBefore ? texts.begin() : texts.end(), marker);
    }
    std::vector<El> line{group({980, y, 200, 17}, std::move(texts))};
    if (own) line.push_back(text("Meeting host", {980, y + 16, 90, 17}));
    return group({927, y - 12, 344, 57}, {group({980, y, 240, 33}, std::move(line)), button("More actions")});
  };
  std::vector<El> rows{row("Dana Lee", 300, true), row("Bob Martin", 360, false)};
  if (!GetParam().ownFirst) std::swap(rows[0], rows[1]);
  const Page page = build(web(
      "https://meet.google.com/abc-defg-hij", Rect{0, 0, 1280, 800},
      {group(Rect{0, 0, 900, 700},
             {tileWith("Bob Martin", {0, 0, 400, 225}, {button("More options for Bob Martin")}),
              tileWith("You", {420, 0, 400, 225}, {button("More options for Dana Lee")})}),
       element("AXList", Rect{927, 288, 344, 225}, std::move(rows)),
       group(Rect{0, 720, 1280, 80},
             buttonRow({"Turn off microphone", "Turn off camera", "Raise hand", "More options", "Leave call"},
                       400, 740))}));
  Settings one;
  for (const char* strategy : {"class", "layout", "labels", "repeated"}) {
    one.only = strategy;
    const Report report = analyse(*page.root, one);
    EXPECT_EQ(namesOf(report.tiles, false), (std::vector<std::string>{"Bob Martin"})) << strategy;
  }
  one.only = "labels";
  EXPECT_EQ(namesOf(analyse(*page.root, one).tiles, true), (std::vector<std::string>{"Dana Lee"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SelfMarkerTest,
    testing::Values(SelfMarkerCase{"own row first, marker after the name", true, false},
                    SelfMarkerCase{"own row first, marker before the name", true, true},
                    SelfMarkerCase{"own row second, marker after the name", false, false},
                    SelfMarkerCase{"own row second, marker before the name", false, true}),
    [](const testing::TestParamInfo<SelfMarkerCase>& param) {
      return std::string(param.param.ownFirst ? "OwnRowFirst" : "OwnRowSecond") +
             (param.param.markerBefore ? "MarkerBefore" : "MarkerAfter");
    });

}  // namespace
}  // namespace voxtrail
