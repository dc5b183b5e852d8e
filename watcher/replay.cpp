// Replay: runs a recorded snapshot file through the detector, poll by poll, with the
// recorded time stamps, and prints what the live watcher would have printed.
//
// A recording of a long call is larger than the memory of the machine that replays it,
// so the file is read once, front to back, through a fixed buffer (watcher/stream_input.h)
// and cut into its values by a structural scan (watcher/document_scan.h). Each poll is
// replayed right after its parse; what that writes is held back until the end of the
// document shows that it is a snapshot.

#include "watcher/replay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "detection/detector.h"
#include "detection/poll_step.h"
#include "watcher/document_scan.h"
#include "watcher/held_output.h"
#include "watcher/lookup.h"
#include "watcher/modes.h"
#include "watcher/options.h"
#include "watcher/recorded_poll.h"
#include "watcher/stream_input.h"

namespace voxtrail {
namespace {

using simdjson::dom::object;

// One poll of the streaming replay: the whole poll decoded on discovery polls, only the
// looked-up subtrees on the others.
class PollReplay {
 public:
  PollReplay(Detector& detector, const PollObserver& observe) : detector_(detector), observe_(observe) {
    source_.micUsers = [this] { return texts(poll_, "mic"); };
    source_.look = [this] {
      areas_ = decodeAreas(raw_);
      map_.emplace(areas_);
      return Looked{areas_, texts(poll_, "meetTabs")};
    };
    source_.lookup = [this](int64_t ref) { return map_ ? (*map_)(ref) : lazy_(ref); };
    source_.inFront = [this] { return inFrontOf(poll_); };
  }

  void operator()(object poll) {
    const size_t i = polls_++;
    const int64_t at = atOf(poll);
    if (i == 0) firstAt_ = at;
    poll_ = poll;
    raw_ = areasOf(poll);
    lazy_.reset(&raw_);
    const Polled polled = step(detector_, source_, static_cast<int64_t>(i), at);
    if (observe_) {
      observe_({i, at, polled.discovery, polled.sampled, polled.discovery ? &areas_ : nullptr,
                &source_.lookup, &detector_});
    }
    lazy_.reset(nullptr);
    map_.reset();
    areas_.clear();
  }

  size_t polls() const { return polls_; }
  int64_t firstAt() const { return firstAt_; }

 private:
  Detector& detector_;
  const PollObserver& observe_;
  PollSource source_;
  // The poll being replayed: its parse, its areas not yet decoded, and on a discovery poll
  // the decoded areas with their map.
  object poll_;
  std::vector<RawArea> raw_;
  std::vector<Area> areas_;
  std::optional<NodeMap> map_;
  PollLookup lazy_;
  size_t polls_ = 0;
  int64_t firstAt_ = 0;
};

}  // namespace

void notASnapshot(const std::string& path, std::FILE* err) {
  const std::string message = "voxtrail: " + path + " is not a snapshot\n";
  std::fwrite(message.data(), 1, message.size(), err);
  std::fflush(err);
}

void startedNote(size_t polls, int64_t at, const Settings& settings, Log& log) {
  log.note("started",
           "replay of " + std::to_string(polls) + " polls, ignoring " +
               (settings.ignore.empty() ? "no name" : "your name"),
           at);
}

int replayStream(const ReadBytes& read, const std::string& path, const Settings& settings, Log& log,
                 std::FILE* out, std::FILE* err, size_t buffer, const PollObserver& observe) {
  HeldOutput held;
  const Log::Streams real = log.streams();
  // Were the held streams not to be had, the output goes out as it comes; an observer sees
  // it as it comes too.
  const bool holding = !observe && held.stream(0) && held.stream(1) && held.stream(2);
  if (holding) log.redirect({real.file ? held.stream(1) : nullptr, held.stream(2)});
  bool snapshot = false;
  size_t polls = 0;
  int64_t firstAt = 0;
  {
    Detector detector(settings, log, holding ? held.stream(0) : out);
    PollReplay replayPoll(detector, observe);
    Input input(read, buffer);
    snapshot = scanDocument(input, [&replayPoll](object poll) { replayPoll(poll); });
    polls = replayPoll.polls();
    firstAt = replayPoll.firstAt();
  }
  if (holding) log.redirect(real);
  if (!snapshot) {
    notASnapshot(path, err);
    return 2;
  }
  // Noted first of all, once the number of polls is known.
  if (polls > 0) startedNote(polls, firstAt, settings, log);
  if (holding) held.release({out, real.file, real.err});
  return 0;
}

int replaySnapshot(const simdjson::padded_string& bytes, const std::string& path, const Settings& settings,
                   Log& log, std::FILE* out, std::FILE* err) {
  return replayObserved(bytes, path, settings, log, out, err, {});
}

int replayObserved(const simdjson::padded_string& bytes, const std::string& path, const Settings& settings,
                   Log& log, std::FILE* out, std::FILE* err, const PollObserver& observe) {
  size_t at = 0;
  const ReadBytes read = [&bytes, &at](char* into, size_t size) -> std::optional<size_t> {
    const size_t count = std::min(size, bytes.size() - at);
    std::memcpy(into, bytes.data() + at, count);
    at += count;
    return count;
  };
  return replayStream(read, path, settings, log, out, err, readBuffer, observe);
}

void replay(const std::string& path, const Settings& settings, Log& log) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    notASnapshot(path, stderr);
    std::exit(2);
  }
  const ReadBytes read = [file](char* into, size_t size) -> std::optional<size_t> {
    const size_t got = std::fread(into, 1, size, file);
    if (got == 0 && std::ferror(file)) return std::nullopt;
    return got;
  };
  int status = replayStream(read, path, settings, log, stdout, stderr);
  // Events that did not reach the host are a failure, not a replay done.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fwrite(outputMessage.data(), 1, outputMessage.size(), stderr);
    status = status == 0 ? 1 : status;
  }
  std::exit(status);
}

}  // namespace voxtrail
