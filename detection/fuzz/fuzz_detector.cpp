// Drives one detector through polls of pages built from the input: discovery, sampling
// and microphone readings in the order of the poll loop, with trees that change between
// polls, so that every state of the detector is reached with arbitrary pages. One input
// is kept small (a few levels of a few nodes, at most 16 polls: enough to open a call,
// warm up and change speakers) so that thousands run in the time of a test run.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "detection/detector.h"
#include "shared/log.h"
#include "shared/settings.h"

namespace {

using voxtrail::Node;

// The input's bytes one at a time, 0 once they run out.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data, size) {}
  bool empty() { return data_.remaining_bytes() == 0; }
  uint8_t next() { return data_.ConsumeIntegral<uint8_t>(); }

 private:
  FuzzedDataProvider data_;
};

constexpr std::array<const char*, 7> roles = {"AXGroup",   "AXStaticText", "AXButton", "AXImage",
                                              "AXToolbar", "AXWebArea",    "AXList"};
constexpr std::array<const char*, 6> classes = {"notranslate", "kssMZb", "spk", "a", "b", "dot"};
constexpr std::array<const char*, 10> texts = {"Alice", "Bob",           "Zoë",      "Me (You)", "Leave call",
                                               "",      "Call controls", "Join now", "Émile",    "Captions"};
constexpr std::array<const char*, 3> urls = {"https://meet.google.com/abc-defg-hij",
                                             "https://meet.google.com/xyz-wxyz-xyz", "https://example.com/"};
constexpr std::array<const char*, 3> apps = {"Chrome", "Edge", "Zoom"};

constexpr int maxDepth = 2;
constexpr int maxPolls = 16;

double coordinate(Bytes& in) {
  return static_cast<double>(static_cast<int8_t>(in.next())) * 8.5;
}

std::unique_ptr<Node> tree(Bytes& in, int depth) {
  auto node = std::make_unique<Node>();
  node->ref = in.next() % 24;
  node->role = depth == 0 ? "AXWebArea" : roles[in.next() % roles.size()];
  if (depth == 0) node->url = urls[in.next() % urls.size()];
  const uint8_t classBits = in.next();
  for (size_t i = 0; i < classes.size(); ++i) {
    if (classBits & (1u << i)) node->classes.push_back(classes[i]);
  }
  node->value = texts[in.next() % texts.size()];
  node->desc = texts[in.next() % texts.size()];
  if (in.next() % 4 != 0) {
    node->frame = voxtrail::frame(coordinate(in), coordinate(in), coordinate(in) * 2, coordinate(in) * 2);
  }
  const int children = depth < maxDepth ? in.next() % 4 : 0;
  for (int i = 0; i < children && !in.empty(); ++i) node->appendChild(tree(in, depth + 1));
  return node;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  static std::FILE* sink = std::fopen("/dev/null", "w");
  voxtrail::Settings settings;
  voxtrail::Log log;
  voxtrail::Detector detector(settings, log, sink);

  std::vector<voxtrail::Area> areas;
  std::map<int64_t, const Node*> byRef;
  for (int poll = 0; poll < maxPolls && !in.empty(); ++poll) {
    const uint8_t op = in.next();
    if (op & 1) {
      std::vector<std::string> users;
      for (int i = in.next() % 3; i > 0; --i) users.push_back(apps[in.next() % apps.size()]);
      detector.mic(users, poll);
    }
    if (op & 2) {
      areas.clear();
      for (int i = in.next() % 3; i > 0 && !in.empty(); --i) {
        areas.push_back({apps[in.next() % apps.size()], std::shared_ptr<Node>(tree(in, 0))});
      }
      std::optional<std::vector<std::string>> tabs;
      if (op & 4) tabs = std::vector<std::string>{apps[in.next() % apps.size()]};
      detector.discover(areas, tabs, poll);
      byRef.clear();
      for (const auto& area : areas) {
        for (const Node* node : area.tree->all()) byRef[node->ref] = node;
      }
    }
    // Pages change between samples: one node's frame or classes move.
    if ((op & 8) && !areas.empty()) {
      std::vector<const Node*> all = areas[in.next() % areas.size()].tree->all();
      Node* node = const_cast<Node*>(all[in.next() % all.size()]);
      if (op & 16) {
        node->frame = voxtrail::frame(coordinate(in), coordinate(in), 20, 20);
      } else if (op & 64) {
        node->value = texts[in.next() % texts.size()];  // the words of a caption coming
      } else {
        node->classes = {classes[in.next() % classes.size()]};
      }
    }
    const bool front = (op & 32) == 0;
    detector.sample(
        [&](int64_t ref) -> const Node* {
          auto found = byRef.find(ref);
          return found == byRef.end() ? nullptr : found->second;
        },
        poll, [front] { return front; });
  }
  return 0;
}
