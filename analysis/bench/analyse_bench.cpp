// The cost of analysing a large call page, against a bare walk of the same page.
//
// The page: about 5,000 nodes in nested groups; 12 tiles with a video area, a name, icons and
// per-person controls; a bottom bar of labelled buttons; a chat, a people list and an activity
// panel full of other texts.
//
// And a discovery poll of the call page built the way the Meet web client builds it, as
// Chromium gave it (analysis/bench/meet-large.snapshot: twelve in the call, eight tiles and an
// overflow tile, icon glyphs, the chat panel open with 600 messages), against the page above
// with as many nodes.
//
// And pages that hold a great many names (a page anyone can make): N texts side by side, and
// N siblings each built unlike the others, for N of 20,000 and 100,000. Each costs about five
// times as much at 100,000 as at 20,000, as a cost that grows with the names must.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <simdjson.h>

#include "analysis/report.h"
#include "testing/environment.h"
#include "testing/files.h"
#include "testing/page.h"
#include "watcher/snapshot.h"

namespace {

using namespace testing_support;
using voxtrail::Node;

const std::vector<std::string> people = {"Alice Smith", "Bob Jones",   "Carol White", "Dan Brown",
                                         "Erin Black",  "Frank Green", "Grace Hall",  "Heidi Klum",
                                         "Ivan Petrov", "Judy Moss",   "Mallory Kim", "Zoë Martín"};

El nested(int depth, El inner) {
  for (int i = 0; i < depth; ++i) inner = group({std::move(inner)});
  return inner;
}

El tileOf(const std::string& name, Rect box, bool self) {
  const std::string shown = self ? name + " (You)" : name;
  std::vector<El> video;
  for (int i = 0; i < 6; ++i) video.push_back(nested(3, image({box.x, box.y, box.width, box.height})));
  return group(
      box,
      {
          nested(4, group(box, std::move(video))),
          group({box.x + 12, box.y + box.height - 36, 200, 28},
                {text(shown, {box.x + 12, box.y + box.height - 32, 160, 20}).withClasses({"zWGUib"}),
                 nested(2, image({box.x + 180, box.y + box.height - 32, 20, 20}))}),
          group({button("More options for " + name).with({image({})}),
                 button("Pin " + name + " to your main screen").with({image({})}),
                 button("").withDesc("Mute " + name + "\u2019s microphone").with({image({})})}),
          nested(5, group({image({}), image({}), text("")})),
          nested(3, group({element("AXGroup").withSubrole("AXUserInterfaceTooltip"), text("Camera is off")})),
      });
}

El chatMessage(int i) {
  const std::string& who = people[static_cast<size_t>(i) % people.size()];
  return group({group({text(who), text("10:" + std::to_string(10 + i % 50))}),
                group({text(i % 3 ? "Can everyone see slide " + std::to_string(i) + " now?"
                                  : "Sounds good " + std::to_string(i) + ", thanks"),
                       image({})}),
                group({button("Pin message"), button("More actions")})});
}

El activity(int i) {
  const std::string n = std::to_string(i);
  return nested(
      3, group({text("Activity " + n), text("Try activity " + n + " with others in the call"),
                group({image({}), text("Learn more about " + n)}), element("AXLink", {text("Open " + n)})}));
}

El benchPage(int messages = 150, int activities = 230) {
  std::vector<El> tiles;
  for (size_t i = 0; i < people.size(); ++i) {
    const Rect box{static_cast<double>(i % 4) * 330, static_cast<double>(i / 4) * 220, 320, 210};
    tiles.push_back(tileOf(people[i], box, i == 0));
  }
  std::vector<El> bar;
  for (const char* title : {"Turn off microphone", "Turn off camera", "Turn on captions", "Send a reaction",
                            "Present now", "Raise hand", "More options", "Leave call"}) {
    El b = button(title).with({image({})});
    bar.push_back(group({std::move(b), text(title).withSubrole("AXUserInterfaceTooltip")}));
  }
  // Place the bar buttons side by side in the bottom quarter.
  for (size_t i = 0; i < bar.size(); ++i)
    bar[i].children[0].frame = Rect{400 + 56.0 * static_cast<double>(i), 830, 40, 40};
  std::vector<El> chat, list;
  for (int i = 0; i < messages; ++i) chat.push_back(chatMessage(i));
  for (const std::string& p : people)
    list.push_back(group({image({}), text(p), text("Meeting host"), button("More options for " + p)}));
  std::vector<El> more;
  for (int i = 0; i < activities; ++i) more.push_back(activity(i));
  return web("https://meet.google.com/abc-defg-hij", Rect{0, 0, 1440, 900},
             {
                 nested(3, group({text("abc-defg-hij"), text("10:42"),
                                  element("AXHeading", {text("Weekly sync")}), button("Meeting details")})),
                 nested(6, group(Rect{0, 0, 1320, 660}, std::move(tiles))),
                 nested(2, group(Rect{0, 800, 1440, 100}, std::move(bar))),
                 nested(4, group(std::move(chat))),
                 nested(4, group(std::move(list))),
                 nested(2, group(std::move(more))),
             });
}

const Page& page() {
  static const Page built = build(benchPage());
  return built;
}

void walk(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<const Node*> nodes = page().root->all();
    benchmark::DoNotOptimize(nodes.data());
  }
  state.counters["nodes"] = static_cast<double>(page().root->all().size());
}

void analyse(benchmark::State& state) {
  const voxtrail::Settings settings;
  for (auto _ : state) {
    voxtrail::Report report = voxtrail::analyse(*page().root, settings);
    benchmark::DoNotOptimize(report.tiles.data());
  }
  const voxtrail::Report report = voxtrail::analyse(*page().root, settings);
  state.counters["score"] = report.score;
  state.counters["tiles"] = static_cast<double>(report.tiles.size());
}

// The recorded page of the Meet-built fixture: its first poll's web area.
const Node& meetPage() {
  static const std::unique_ptr<Node> page = [] {
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    const std::string file = testing_support::sourceFile("analysis/bench/meet-large.snapshot").string();
    if (parser.load(file).get(document)) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      std::exit(1);
    }
    return voxtrail::decode(document["polls"].at(0)["areas"].at(0)["tree"]);
  }();
  return *page;
}

// The generated page with as few chat messages and activities as give at least as many
// nodes as the recorded one.
const Page& sameSize() {
  static const Page built = [] {
    const size_t wanted = meetPage().all().size();
    for (int n = 0;; ++n) {
      Page p = build(benchPage(n / 3, n - n / 3));
      if (p.root->all().size() >= wanted) return p;
    }
  }();
  return built;
}

void analyseOne(benchmark::State& state, const Node& root) {
  const voxtrail::Settings settings;
  for (auto _ : state) {
    voxtrail::Report report = voxtrail::analyse(root, settings);
    benchmark::DoNotOptimize(report.tiles.data());
  }
  const voxtrail::Report report = voxtrail::analyse(root, settings);
  state.counters["nodes"] = static_cast<double>(root.all().size());
  state.counters["score"] = report.score;
  state.counters["tiles"] = static_cast<double>(report.tiles.size());
}

void analyseMeetPage(benchmark::State& state) {
  analyseOne(state, meetPage());
}

void analyseSameSize(benchmark::State& state) {
  analyseOne(state, *sameSize().root);
}

// A distinct name-like text for every i: "Name" and four letters.
std::string manyName(int64_t i) {
  std::string word = "Name ";
  for (int k = 0; k < 4; ++k, i /= 26) word.push_back(static_cast<char>((k == 0 ? 'A' : 'a') + i % 26));
  return word;
}

// N names as texts side by side under the page, with a leave control that makes it a call.
Page manyNamesPage(int64_t n) {
  std::vector<El> texts;
  texts.reserve(static_cast<size_t>(n) + 1);
  for (int64_t i = 0; i < n; ++i) texts.push_back(text(manyName(i)));
  texts.push_back(button("Leave call"));
  return build(web("https://meet.google.com/abc-defg-hij", std::nullopt, std::move(texts)));
}

// N siblings, each holding a name beside an element of a role of its own, so that no two are
// built alike.
Page manyShapesPage(int64_t n) {
  std::vector<El> kids;
  kids.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i)
    kids.push_back(group({text(manyName(i)), element("AXRole" + std::to_string(i))}));
  return build(web("https://meet.google.com/abc-defg-hij", std::nullopt, std::move(kids)));
}

void analyseMany(benchmark::State& state, Page (*make)(int64_t)) {
  const Page built = make(state.range(0));
  analyseOne(state, *built.root);
}

void analyseManyNames(benchmark::State& state) {
  analyseMany(state, manyNamesPage);
}

void analyseManyShapes(benchmark::State& state) {
  analyseMany(state, manyShapesPage);
}

BENCHMARK(walk);
BENCHMARK(analyse);
BENCHMARK(analyseMeetPage);
BENCHMARK(analyseSameSize);
BENCHMARK(analyseManyNames)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(analyseManyShapes)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  testing_support::isolateThisProcess();  // as the tests are run: no session of the user's is reached
  const voxtrail::Report report = voxtrail::analyse(*page().root, {});
  std::fprintf(stderr, "page: %zu nodes; score %d, strategy %s, %zu tiles; counts", page().root->all().size(),
               report.score, report.strategy.c_str(), report.tiles.size());
  for (const std::string& c : report.counts) std::fprintf(stderr, " [%s]", c.c_str());
  std::fprintf(stderr, "\n");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
