#pragma once
// One poll of the detector: which of its calls a poll makes, and in which order. The live loop
// and the replay run every poll through this step, so that a replay of a recording takes the
// decisions the live run would have taken on the same polls.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/node.h"
#include "detection/detector.h"

namespace voxtrail {

// What a look at the browsers found: the call pages in front, which stay valid until
// `discovered` returns, and the browsers that hold a Meet tab (absent when not known).
struct Looked {
  const std::vector<Area>& areas;
  std::optional<std::vector<std::string>> meetTabs;
};

// What a poll reads, each part asked for only on the polls that need it.
struct PollSource {
  // The applications that use a microphone; absent when the poll does not say.
  std::function<std::optional<std::vector<std::string>>()> micUsers;
  // Whether the pages may be read on this poll; when not, the poll ends after the microphone.
  // Left empty, they always may.
  std::function<bool()> pagesReadable;
  std::function<Looked()> look;
  // Called right after the detector's discovery, when set.
  std::function<void()> discovered;
  // Called right before the sample, once discovery is done, when set: a source whose reads are
  // costly reads there at once all that the sample will look up (Detector::reads).
  std::function<void()> beforeSample;
  // What the sample reads the followed tiles through, and whether the call's tab is in front.
  Lookup lookup;
  std::function<bool()> inFront;
};

// What poll `index` did.
struct Polled {
  bool discovery = false;  // it looked at the browsers and ran the detector's discovery
  bool sampled = false;    // the sample read the followed tiles (see Detector::sample)
};

// Poll `index` at `at`: the microphone users on every micEvery-th poll; then, when the pages
// may be read, a look and the detector's discovery on every rediscoverEvery-th poll, and on
// every poll a sample.
Polled step(Detector& detector, const PollSource& source, int64_t index, int64_t at);

}  // namespace voxtrail
