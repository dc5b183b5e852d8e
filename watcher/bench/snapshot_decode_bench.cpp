// Decoding one large recorded poll into a node tree, against parsing the same bytes
// alone: the decode (its parse included) should cost at most three times the parse.
// Prints the ratios at the end; --benchmark_repetitions=5 steadies them.

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "testing/environment.h"
#include "watcher/snapshot.h"

namespace {

using voxtrail::Node;

constexpr std::array roles = {"AXGroup",      "AXGroup", "AXGroup",          "AXGroup",  "AXGenericElement",
                              "AXStaticText", "AXImage", "AXButton",         "AXList",   "AXHeading",
                              "AXStaticText", "AXGroup", "AXGenericElement", "AXButton", "AXGroup"};
constexpr std::array classNames = {
    "VfPpkd-Bz112c-LgbsSe", "yHy1rc", "eT1oJ",  "oZRSLe", "dkjMxf",        "P245vb", "kssMZb", "NnTWjc",
    "Gv1mTb-aTv5jf",        "LBDzPb", "zWfAib", "a1GRr",  "VfPpkd-kBDsod", "axUSnc", "cS7aqe"};
constexpr std::array titles = {"Turn off microphone (ctrl + d)",
                               "Turn on camera (ctrl + e)",
                               "More options",
                               "Leave call",
                               "Meeting details",
                               "Chat with everyone",
                               "Show everyone"};
constexpr std::array names = {"Alice Smith",   "Bob Jones",  "Chloé Dubois",
                              "Dmitri Ivanov", "Eva Müller", "You"};

// A page of about `budget` nodes, nested up to 18 levels, with the fields a call page has.
class PageMaker {
 public:
  std::unique_ptr<Node> page(int budget) {
    budget_ = budget;
    auto root = std::make_unique<Node>();
    root->ref = ++ref_;
    root->role = "AXWebArea";
    root->title = "Meet - abc-defg-hij";
    root->url = "https://meet.google.com/abc-defg-hij?authuser=0";
    root->frame = voxtrail::frame(0, 87, 1440, 813);
    while (budget_ > 0) grow(*root, 1);
    return root;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  void grow(Node& parent, int depth) {
    const int count = depth >= 18 ? 0 : depth < 4 ? 2 + pick(3) : pick(4);
    for (int i = 0; i < count && budget_ > 0; ++i) {
      --budget_;
      auto node = std::make_unique<Node>();
      node->ref = ++ref_;
      node->role = roles[pick(roles.size())];
      for (int c = pick(4); c > 0; --c) node->classes.emplace_back(classNames[pick(classNames.size())]);
      if (node->role == "AXButton") node->desc = titles[pick(titles.size())];
      if (node->role == "AXStaticText") node->value = names[pick(names.size())];
      if (pick(8) == 0) node->title = titles[pick(titles.size())];
      if (pick(10) == 0) node->domId = "c" + std::to_string(ref_);
      if (pick(5) != 0)
        node->frame =
            voxtrail::frame(pick(14400) / 10.0, 87 + pick(8130) / 10.0, pick(4800) / 10.0, pick(2700) / 10.0);
      grow(parent.appendChild(std::move(node)), depth + 1);
    }
  }

  std::mt19937 random_{20240611};
  int budget_ = 0;
  int64_t ref_ = 0;
};

struct Poll {
  simdjson::padded_string bytes;
  size_t nodes = 0;
};

const Poll& largePoll() {
  static const Poll poll = [] {
    const std::unique_ptr<Node> tree = PageMaker().page(6000);
    const nlohmann::json object = {
        {"at", 1'700'000'000'000},
        {"mic", {"Google Chrome"}},
        {"meetTabs", {"Google Chrome"}},
        {"areas", {{{"app", "Google Chrome"}, {"tree", voxtrail::encode(*tree)}}}}};
    return Poll{simdjson::padded_string(*voxtrail::serialise(object)), tree->all().size()};
  }();
  return poll;
}

void parseOnly(benchmark::State& state) {
  const Poll& poll = largePoll();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element document;
    if (parser.parse(poll.bytes).get(document) != simdjson::SUCCESS) state.SkipWithError("no parse");
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * poll.bytes.size()));
  state.counters["nodes"] = static_cast<double>(poll.nodes);
}

// Parse and decode; with `timedFree` the tree is freed inside the timed part, as a replayed
// poll's trees are, otherwise outside it.
void decodeLoop(benchmark::State& state, bool timedFree) {
  const Poll& poll = largePoll();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element document;
    if (parser.parse(poll.bytes).get(document) != simdjson::SUCCESS) state.SkipWithError("no parse");
    std::unique_ptr<Node> tree = voxtrail::decode(document["areas"].at(0)["tree"].value_unsafe());
    benchmark::DoNotOptimize(tree.get());
    if (!timedFree) {
      state.PauseTiming();
      tree.reset();
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * poll.bytes.size()));
  state.counters["nodes"] = static_cast<double>(poll.nodes);
}

void parseAndDecode(benchmark::State& state) {
  decodeLoop(state, false);
}
void parseDecodeAndFree(benchmark::State& state) {
  decodeLoop(state, true);
}

BENCHMARK(parseOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseAndDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(parseDecodeAndFree)->Unit(benchmark::kMicrosecond);

// Prints the ratio of the two benchmarks of this run after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      const double time = run.GetAdjustedRealTime();
      auto found = best_.find(name);
      if (found == best_.end() || time < found->second) best_[name] = time;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatio() const {
    const auto parse = best_.find("parseOnly");
    if (parse == best_.end()) return;
    std::printf("poll of %zu bytes, %zu nodes; fastest run of each, against parseOnly %.1f us:\n",
                largePoll().bytes.size(), largePoll().nodes, parse->second);
    for (const char* name : {"parseAndDecode", "parseDecodeAndFree"}) {
      const auto other = best_.find(name);
      if (other == best_.end()) continue;
      std::printf("  %-20s %8.1f us  ratio %.2f (goal <= 3)\n", name, other->second,
                  other->second / parse->second);
    }
  }

 private:
  std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
  testing_support::isolateThisProcess();  // as the tests are run: no session of the user's is reached
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio();
  benchmark::Shutdown();
  return 0;
}
