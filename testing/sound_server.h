#pragma once
// Private sound servers for end-to-end tests, in a PrivateHome: PulseAudio, or PipeWire with
// WirePlumber and pipewire-pulse on a private session bus. Either one answers libpulse clients
// on the home's $XDG_RUNTIME_DIR/pulse/native, offers a null output "null" (whose monitor is
// "null.monitor") and a null microphone "source.null" as the default source, and never
// autospawns: a client of the home finds this server or none.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/desktop.h"
#include "testing/process.h"
#include "testing/service.h"

namespace testing_support {

enum class SoundServerKind { pulseAudio, pipeWire };

// "PulseAudio" or "PipeWire", for test names.
std::string soundServerName(SoundServerKind kind);

class SoundServer {
 public:
  // Starts the server in the home (PipeWire also starts a session bus in the home when it
  // has no PrivateBus yet). `modules` are further PulseAudio modules as "name arguments" (PulseAudio only).
  SoundServer(PrivateHome& home, SoundServerKind kind, const std::vector<std::string>& modules = {});
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Why the server could not start (with its logs); absent when it runs.
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  // Whether that is because a program of the server is not installed.
  bool missing() const { return missing_; }
  SoundServerKind kind() const { return kind_; }
  // Runs pactl against the server, bounded.
  RunResult pactl(const std::vector<std::string>& arguments) const;
  // The indices of the capture streams (source outputs) the server lists.
  std::vector<uint32_t> captureStreams() const;
  // The process id of one of the server's programs ("pulseaudio", "pipewire-pulse", ...).
  std::optional<pid_t> pidOf(const std::string& program) const;
  // Stops every process of the server.
  void stop();
  std::string logs() const;

 private:
  bool startPulseAudio(const std::vector<std::string>& modules);
  bool startPipeWire();
  bool waitForServer();
  bool addDevices();

  PrivateHome& home_;
  SoundServerKind kind_;
  std::optional<PrivateBus> bus_;
  std::vector<Service> services_;
  std::vector<std::string> programs_;  // the program of each service
  std::optional<std::string> unavailable_;
  bool missing_ = false;
};

}  // namespace testing_support
