// Audio processes on a system without a per-process audio query: none is ever capturing.

#include "platform/audio_processes.h"

namespace platform {
namespace {

class NoAudioProcesses final : public AudioProcesses {
 public:
  std::vector<int> capturingInput() override { return {}; }
};

}  // namespace

std::unique_ptr<AudioProcesses> systemAudioProcesses() {
  return std::make_unique<NoAudioProcesses>();
}

}  // namespace platform
