#include "watcher/live.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "analysis/report.h"
#include "capture/microphone.h"
#include "capture/reader.h"
#include "detection/poll_step.h"
#include "shared/stdin_close.h"
#include "watcher/modes.h"
#include "watcher/options.h"

namespace voxtrail {

LiveLoop::LiveLoop(const Settings& settings, Log& log, Machine& machine, Detector& detector, PollClock& clock)
    : settings_(settings),
      log_(log),
      machine_(machine),
      detector_(detector),
      clock_(clock),
      discovery_(machine.sources, machine.elements, meetingCode) {}

void LiveLoop::start() {
  const int64_t at = clock_.milliseconds();
  log_.note("started",
            "live, a poll every " + shortestDecimal(pollInterval) + " s, ignoring " +
                (settings_.ignore.empty() ? "no name" : "your name"),
            at);
  allowed_ = machine_.sources.accessibility.isTrusted(settings_.prompt);
  log_.note("accessibility", allowed_ ? "allowed" : "not allowed", at);
  // What granting it changed, when the user has to act on it (restart browsers, say).
  if (const std::optional<std::string> note = machine_.sources.accessibility.takeNote()) {
    log_.note("accessibility service", *note, at);
  }
}

void LiveLoop::poll(int64_t index) {
  const int64_t at = clock_.milliseconds();
  PollSource source;
  source.micUsers = [&] {
    return std::optional(micApps(machine_.sources.audio, machine_.sources.paths, machine_.ownApp));
  };
  source.pagesReadable = [&] {
    if (allowed_) return true;
    if (!machine_.sources.accessibility.isTrusted()) return false;
    allowed_ = true;
    log_.note("accessibility", "allowed", at);
    return true;
  };
  std::optional<Look> look;
  source.look = [&] {
    look = discovery_.look();
    return Looked{look->areas, look->meetTabs};
  };
  source.discovered = [&] {
    machine_.elements.forgetUnseen();  // the look has just marked the call pages as seen
    // With the call known, what holds its tiles is read at every look, a long list beside
    // them in part.
    std::unordered_set<int64_t> follow;
    if (detector_.call()) {
      for (const Tracked& tile : detector_.tracked()) follow.insert(tile.refs.begin(), tile.refs.end());
      follow.insert(detector_.yours().begin(), detector_.yours().end());
    }
    discovery_.follow(std::move(follow));
    look.reset();  // its trees are not read again
  };

  // Fresh readings of the followed tiles, alive until the sample is done: all that the sample
  // reads, in one round, since a round per tile costs each a wait for the browser.
  std::unordered_map<int64_t, std::unique_ptr<Node>> read;
  source.beforeSample = [&] {
    std::vector<int64_t> refs;
    std::vector<platform::Element> elements;
    for (const int64_t ref : detector_.reads()) {
      if (std::optional<platform::Element> element = machine_.elements.element(ref)) {
        refs.push_back(ref);
        elements.push_back(std::move(*element));
      }
    }
    std::vector<std::unique_ptr<Node>> nodes = discovery_.reader().captureEach(elements, tileDepth);
    for (size_t k = 0; k < nodes.size(); ++k) read.emplace(refs[k], std::move(nodes[k]));
  };
  const Lookup lookup = [&](int64_t ref) -> const Node* {
    auto found = read.find(ref);
    if (found == read.end()) {  // one the sample did not announce: read on its own
      const std::optional<platform::Element> element = machine_.elements.element(ref);
      found = read.emplace(ref, element ? discovery_.reader().capture(*element, tileDepth) : nullptr).first;
    }
    return found->second.get();
  };
  const auto inFront = [&] {
    const std::optional<Call>& call = detector_.call();
    return !call || discovery_.callInFront(call->code, call->app);
  };
  source.lookup = lookup;
  source.inFront = inFront;
  step(detector_, source, index, at);
}

void live(const Settings& settings, Log& log, Machine& machine) {
  shared::exitWhenStdinCloses();
  PollClock& clock = systemClock();
  Detector detector(settings, log);
  LiveLoop loop(settings, log, machine, detector, clock);
  loop.start();
  for (int64_t index = 0;; ++index) {
    clock.sleep(pollInterval);  // the pause does not shrink when a poll takes long
    loop.poll(index);
    // Once the events cannot reach the host there is nobody to watch for: the run ends, at
    // once and without exit handlers, as when the host closes standard input.
    if (std::ferror(stdout)) {
      (void)!::write(STDERR_FILENO, outputMessage.data(), outputMessage.size());
      ::_exit(1);
    }
  }
}

}  // namespace voxtrail
