#pragma once
// The processes that are capturing audio input at this moment.

#include <memory>
#include <vector>

namespace platform {

class AudioProcesses {
 public:
  virtual ~AudioProcesses() = default;
  // The process identifiers of the audio processes whose input is running, in the system's
  // order; none when the system cannot be asked. A process the system cannot describe
  // (its input state or identifier does not read) is left out.
  virtual std::vector<int> capturingInput() = 0;
};

// The query of this system; on one without a per-process audio query, no process captures.
std::unique_ptr<AudioProcesses> systemAudioProcesses();

}  // namespace platform
