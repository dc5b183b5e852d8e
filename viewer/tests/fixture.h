#pragma once
// A small call recording for the viewer's tests, written with the recorder's own encoder
// and writer: three tiles (the user's own, Bob Martin, "<i>Eve"), Bob speaking first and Eve
// later, a controls bar with a leave button, and texts a hostile page could hold: a user's
// name that is an image tag with an error handler, a title and a chat line that try to end the
// script element.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/node.h"
#include "watcher/snapshot.h"

namespace voxtrail::test {

inline constexpr int64_t fixtureStart = 1700000000000;
inline constexpr int fixturePolls = 60;
inline const std::string hostileSelf = "<img src=x onerror=document.body.dataset.pwned=1>";
inline const std::string markupName = "<i>Eve";
inline const std::string breakout = "</script><script>document.body.dataset.pwned=2</script>";

// Who the fixture makes speak at poll i: the tile whose level icon moves.
inline int fixtureSpeaker(int i) {
  if (i >= 5 && i < 25) return 1;   // Bob Martin
  if (i >= 32 && i < 52) return 2;  // <i>Eve
  return -1;
}

inline std::unique_ptr<Node> fixtureNode(int64_t ref, const char* role, Rect frame) {
  auto node = std::make_unique<Node>();
  node->ref = ref;
  node->role = role;
  node->frame = frame;
  return node;
}

inline std::unique_ptr<Node> fixturePage(int i) {
  auto root = fixtureNode(1, "AXWebArea", {0, 0, 1200, 800});
  root->url = "https://meet.google.com/abc-defg-hij";
  root->title = "Meet " + breakout;
  const std::string names[] = {hostileSelf + " (You)", "Bob Martin", markupName};
  for (int t = 0; t < 3; ++t) {
    const int64_t base = 100 * (t + 1);
    const double x = 20 + 380 * t;
    Node& tile = root->appendChild(fixtureNode(base, "AXGroup", {x, 40, 360, 240}));
    tile.classes = {"tile"};
    if (t == fixtureSpeaker(i)) tile.classes.push_back("kssMZb");
    Node& name = tile.appendChild(fixtureNode(base + 1, "AXStaticText", {x + 10, 250, 160, 20}));
    name.value = names[t];
    // The level icon: its bars change height while the person speaks.
    Node& level = tile.appendChild(fixtureNode(base + 2, "AXGroup", {x + 320, 50, 24, 24}));
    const double height = t == fixtureSpeaker(i) ? 4 + (i * 7 + t) % 13 : 4;
    level.appendChild(fixtureNode(base + 3, "AXGroup", {x + 324, 70 - height, 4, height}));
  }
  Node& chat = root->appendChild(fixtureNode(50, "AXStaticText", {20, 320, 600, 20}));
  chat.value = breakout;
  Node& bar = root->appendChild(fixtureNode(10, "AXToolbar", {300, 700, 600, 60}));
  const char* const labels[] = {"Turn off microphone", "Turn off camera", "Raise hand", "More options",
                                "Leave call"};
  for (int k = 0; k < 5; ++k) {
    Node& button = bar.appendChild(fixtureNode(11 + k, "AXButton", {320 + 60.0 * k, 710, 40, 40}));
    button.desc = labels[k];
  }
  return root;
}

// A change to poll i of the recording, made before it is written.
using FixtureChange = std::function<void(int i, nlohmann::json& poll)>;

// The recording's bytes, each poll changed by `change` when given.
inline std::string fixtureRecording(const FixtureChange& change = {}) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* file = open_memstream(&text, &size);
  SnapshotWriter writer(file);
  writer.header();
  for (int i = 0; i < fixturePolls; ++i) {
    nlohmann::json areas = nlohmann::json::array();
    areas.push_back({{"app", "Google Chrome"}, {"tree", encode(*fixturePage(i))}});
    nlohmann::json poll = {{"areas", std::move(areas)},
                           {"at", fixtureStart + 200 * i},
                           {"meetTabs", {"Google Chrome"}},
                           {"mic", {"Google Chrome"}}};
    if (change) change(i, poll);
    writer.poll(poll);
  }
  writer.finish();
  std::fclose(file);
  std::string bytes(text, size);
  std::free(text);
  return bytes;
}

}  // namespace voxtrail::test
