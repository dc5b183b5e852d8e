#pragma once
// The live loop: polls the browsers five times a second, feeds the detector, and ends the
// process when standard input closes.

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/discovery.h"
#include "capture/node.h"
#include "detection/detector.h"
#include "shared/log.h"
#include "shared/settings.h"
#include "watcher/system_access.h"

namespace voxtrail {

// One live watch: its start and each of its polls, run by `live` after every pause and by
// tests against doubles.
class LiveLoop {
 public:
  LiveLoop(const Settings& settings, Log& log, Machine& machine, Detector& detector, PollClock& clock);

  // The "started" note, the first trust query (with the system's prompt when "--prompt" was
  // given) and its "accessibility" note.
  void start();

  // Poll `index`: microphone users on every micEvery-th poll, even without accessibility; then,
  // once accessibility is allowed, discovery on every rediscoverEvery-th poll and a sample
  // (detection/poll_step.h).
  void poll(int64_t index);

  bool allowed() const { return allowed_; }

 private:
  const Settings& settings_;
  Log& log_;
  Machine& machine_;
  Detector& detector_;
  PollClock& clock_;
  Discovery discovery_;
  bool allowed_ = false;
};

}  // namespace voxtrail
