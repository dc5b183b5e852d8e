// The cost of one sample of a nine-tile call, and of one tile's signature, each against the
// baseline of a plain walk over the same nodes (the least any reading of them costs): the nine
// tiles for the sample, one tile for the signature.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "capture/node.h"
#include "detection/detector.h"
#include "shared/log.h"
#include "shared/settings.h"

namespace {

using voxtrail::Node;

// A tile as a call page draws it: a few nested groups with small icons, ten levels deep.
std::unique_ptr<Node> tile(int64_t& ref, double x, int depth) {
  auto node = std::make_unique<Node>();
  node->ref = ref++;
  node->role = depth == 0 ? "AXGroup" : (depth % 3 == 0 ? "AXImage" : "AXGroup");
  node->classes = {"oZRSLe", "kssMZb", "P245vb"};
  node->frame = depth == 0 ? voxtrail::Rect{x, 10, 300, 200} : voxtrail::Rect{x + depth, 20, 24, 24};
  if (depth < 10) {
    for (int i = 0; i < (depth < 2 ? 3 : 1); ++i) node->appendChild(tile(ref, x, depth + 1));
  }
  return node;
}

constexpr const char* names[] = {"Alice", "Bob", "Carol", "Dan", "Erin", "Frank", "Grace", "Heidi", "Ivan"};

struct Call {
  std::shared_ptr<Node> root = std::make_shared<Node>();
  std::map<int64_t, const Node*> byRef;
  std::vector<int64_t> tiles;

  Call() {
    int64_t ref = 1;
    root->ref = ref++;
    root->role = "AXWebArea";
    root->url = "https://meet.google.com/abc-defg-hij";
    root->frame = voxtrail::Rect{0, 0, 3000, 1000};
    for (int i = 0; i < 9; ++i) {
      tiles.push_back(ref);
      const double x = 320.0 * i;
      auto& box = root->appendChild(tile(ref, x, 0));
      auto name = std::make_unique<Node>();
      name->ref = ref++;
      name->role = "AXStaticText";
      name->value = names[i];
      name->frame = voxtrail::Rect{x + 10, 180, 120, 20};
      box.appendChild(std::move(name));
    }
    auto leave = std::make_unique<Node>();
    leave->ref = ref++;
    leave->role = "AXButton";
    leave->desc = "Leave call";
    root->appendChild(std::move(leave));
    for (const Node* node : root->all()) byRef[node->ref] = node;
  }
};

// The baseline of `sample`: the same nine tiles, each found by its reference and walked once.
void walk(benchmark::State& state) {
  Call call;
  for (auto _ : state) {
    size_t total = 0;
    for (int64_t ref : call.tiles) {
      for (const Node* node : call.byRef.at(ref)->all()) total += node->role.size() + node->classes.size();
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(walk);

// The baseline of `signature`: one tile walked once.
void walkOneTile(benchmark::State& state) {
  Call call;
  const Node& first = *call.byRef.at(call.tiles[0]);
  for (auto _ : state) {
    size_t total = 0;
    for (const Node* node : first.all()) total += node->role.size() + node->classes.size();
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(walkOneTile);

void signature(benchmark::State& state) {
  Call call;
  const Node& first = *call.byRef.at(call.tiles[0]);
  for (auto _ : state) benchmark::DoNotOptimize(voxtrail::signature(first));
}
BENCHMARK(signature);

// One sample over the nine followed tiles of a discovered call, each read through the lookup.
void sample(benchmark::State& state) {
  Call call;
  voxtrail::Settings settings;
  voxtrail::Log log;
  std::FILE* sink = std::fopen("/dev/null", "w");
  voxtrail::Detector detector(settings, log, sink);
  auto lookup = [&](int64_t ref) -> const Node* {
    auto found = call.byRef.find(ref);
    return found == call.byRef.end() ? nullptr : found->second;
  };
  detector.discover({voxtrail::Area{"Chrome", call.root}}, std::nullopt, 0);
  if (detector.tracked().size() != 9) state.SkipWithError("the call's tiles were not found");
  int64_t at = 0;
  for (auto _ : state) detector.sample(lookup, at += 200);
  std::fclose(sink);
}
BENCHMARK(sample);

}  // namespace
