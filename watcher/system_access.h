#pragma once
// What the recording and live modes reach the system through: the capture services, the
// process's element registry and host bundle, and a clock, so that tests can drive both
// modes with in-memory doubles and a clock that never really sleeps.

#include <cstdint>
#include <optional>
#include <string>

#include "capture/discovery.h"
#include "capture/elements.h"

namespace voxtrail {

// What the polls are stamped and paced by.
class PollClock {
 public:
  virtual ~PollClock() = default;
  // Milliseconds since 1970, the time stamp of polls and notes.
  virtual int64_t milliseconds() = 0;
  // Seconds on a clock that only moves forward, for measuring spans.
  virtual double elapsed() = 0;
  virtual void sleep(double seconds) = 0;
};

// The real clock.
PollClock& systemClock();

struct Machine {
  Sources sources;
  Elements& elements;
  std::optional<std::string> ownApp;  // the host's bundle, left out of the microphone users
};

}  // namespace voxtrail
