// The cost of one sample of the page of plain boxes (testing/fixtures/plain/call.html) as each
// browser shows it, from recordings of the two: in Chromium each tile is its own box and is
// read on its own; in Firefox the boxes are gone, the grid is read once and each tile is the
// part of it around its name (watcher/tests/live_e2e_data). The sample runs over every recorded poll in turn,
// the trees decoded beforehand; "reads" counts the captures a sample asks for, what a live poll pays the
// browser for. Prints the ratio of the two at the end.

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "detection/detector.h"
#include "shared/log.h"
#include "shared/settings.h"
#include "testing/files.h"
#include "watcher/snapshot.h"

namespace {

using voxtrail::Node;

struct Recording {
  std::vector<std::shared_ptr<Node>> polls;
  std::vector<std::map<int64_t, const Node*>> byRef;
};

Recording load(const std::string& name) {
  Recording r;
  simdjson::dom::parser parser;
  simdjson::dom::element document;
  const auto file = testing_support::sourceFile("watcher/tests/live_e2e_data/" + name);
  if (parser.load(file.string()).get(document)) return r;
  for (simdjson::dom::element poll : document["polls"].get_array())
    for (simdjson::dom::element area : poll["areas"].get_array()) {
      r.polls.push_back(std::shared_ptr<Node>(voxtrail::decode(area["tree"])));
      auto& map = r.byRef.emplace_back();
      for (const Node* n : r.polls.back()->all()) map[n->ref] = n;
    }
  return r;
}

void sampleRecording(benchmark::State& state, const std::string& name) {
  const Recording r = load(name);
  if (r.polls.empty()) {
    state.SkipWithError("no recording");
    return;
  }
  std::FILE* sink = std::fopen("/dev/null", "w");
  voxtrail::Settings settings;
  voxtrail::Log log;
  voxtrail::Detector detector(settings, log, sink);
  detector.discover({voxtrail::Area{"browser", r.polls.front()}}, std::nullopt, 0);
  size_t poll = 0, reads = 0, samples = 0;
  int64_t at = 0;
  for (auto _ : state) {
    const auto& map = r.byRef[poll];
    detector.sample(
        [&](int64_t ref) -> const Node* {
          ++reads;
          const auto found = map.find(ref);
          return found == map.end() ? nullptr : found->second;
        },
        at += 200);
    ++samples;
    poll = (poll + 1) % r.polls.size();
  }
  std::fclose(sink);
  state.counters["reads"] = static_cast<double>(reads) / static_cast<double>(samples);
  state.counters["tiles"] = static_cast<double>(detector.tracked().size());
}

void BM_SampleNestedTilesChromium(benchmark::State& state) {
  sampleRecording(state, "chromium-plain.snapshot");
}
void BM_SamplePlacedTilesFirefox(benchmark::State& state) {
  sampleRecording(state, "firefox-plain.snapshot");
}
BENCHMARK(BM_SampleNestedTilesChromium)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SamplePlacedTilesFirefox)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per sample for the ratio printed at the end.
class Ratio : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Each run, or with repetitions their mean.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      const bool firefox = run.benchmark_name().find("Firefox") != std::string::npos;
      times_[firefox ? 1 : 0] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (times_[0] > 0 && times_[1] > 0)
      std::printf("placed (Firefox) over nested (Chromium), processor time per sample: %.3f\n",
                  times_[1] / times_[0]);
  }

 private:
  double times_[2] = {0, 0};
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Ratio reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
