#include "detection/poll_step.h"

#include "shared/settings.h"

namespace voxtrail {

Polled step(Detector& detector, const PollSource& source, int64_t index, int64_t at) {
  // The cadence is this build's own, for the live loop and the replay alike, never the one a
  // recording's header names: a recording holds a look and a microphone list on every poll, so
  // any cadence can replay it, and a replay shows what the live loop of this build would have
  // decided on the same polls. The header's "rediscoverEvery" only tells what the recorder's
  // build used; reading it here would make a replay and a live run of one build disagree.
  Polled polled;
  if (index % micEvery == 0) {
    if (const std::optional<std::vector<std::string>> names = source.micUsers()) detector.mic(*names, at);
  }
  if (source.pagesReadable && !source.pagesReadable()) return polled;
  if (index % rediscoverEvery == 0) {
    const Looked looked = source.look();
    detector.discover(looked.areas, looked.meetTabs, at);
    if (source.discovered) source.discovered();
    polled.discovery = true;
  }
  if (source.beforeSample) source.beforeSample();
  polled.sampled = detector.sample(source.lookup, at, source.inFront);
  return polled;
}

}  // namespace voxtrail
