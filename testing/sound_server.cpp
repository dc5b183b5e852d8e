#include "testing/sound_server.h"
#include "testing/desktop.h"
#include "testing/process.h"
#include "testing/service.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "testing/wait_until.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string soundServerName(SoundServerKind kind) {
  return kind == SoundServerKind::pulseAudio ? "PulseAudio" : "PipeWire";
}

SoundServer::SoundServer(PrivateHome& home, SoundServerKind kind, const std::vector<std::string>& modules)
    : home_(home), kind_(kind) {
  // Clients of the home find the server where a desktop's clients do: in its runtime folder.
  home_.environment().unset("PULSE_SERVER");
  const bool started = kind == SoundServerKind::pulseAudio ? startPulseAudio(modules) : startPipeWire();
  if (!started) {
    stop();
    return;
  }
  if (!waitForServer() || !addDevices()) {
    if (!unavailable_) unavailable_ = soundServerName(kind) + " did not come up within its bound: " + logs();
    stop();
  }
}

SoundServer::~SoundServer() {
  stop();
}

bool SoundServer::startPulseAudio(const std::vector<std::string>& modules) {
  if (!onPath("pulseaudio") || !onPath("pactl")) {
    unavailable_ = "pulseaudio or pactl is not installed (Debian packages pulseaudio, pulseaudio-utils)";
    missing_ = true;
    return false;
  }
  // No default script: only the modules named here, the native protocol on the home's socket
  // among them, and no idle exit while a test runs.
  std::vector<std::string> argv = {"pulseaudio",
                                   "-n",
                                   "--daemonize=no",
                                   "--exit-idle-time=-1",
                                   "--log-target=stderr",
                                   "-L",
                                   "module-native-protocol-unix",
                                   "-L",
                                   "module-null-sink sink_name=null",
                                   "-L",
                                   "module-null-source source_name=source.null"};
  for (const std::string& module : modules) {
    argv.push_back("-L");
    argv.push_back(module);
  }
  services_.push_back(Service::start(argv, home_.environment(), home_.root() / "pulseaudio.log"));
  programs_.push_back("pulseaudio");
  if (!services_.back().started()) {
    unavailable_ = "pulseaudio cannot be started: " + services_.back().log();
    return false;
  }
  return true;
}

bool SoundServer::startPipeWire() {
  for (const char* program : {"pipewire", "wireplumber", "pipewire-pulse", "pactl", "dbus-daemon"}) {
    if (!onPath(program)) {
      unavailable_ = std::string(program) + " is not installed";
      missing_ = true;
      return false;
    }
  }
  // WirePlumber finds its peers and keeps its state through the session bus: the home's own
  // when it has one already (a browser's desktop), else one started here.
  const fs::path ownBus = home_.runtime() / "bus";
  if (home_.environment().get("DBUS_SESSION_BUS_ADDRESS") != "unix:path=" + ownBus.string() ||
      !fs::exists(ownBus)) {
    bus_.emplace(home_);
    if (bus_->unavailable()) {
      unavailable_ = "no session bus for WirePlumber: " + *bus_->unavailable();
      missing_ = bus_->missing();
      return false;
    }
  }
  services_.push_back(Service::start({"pipewire"}, home_.environment(), home_.root() / "pipewire.log"));
  programs_.push_back("pipewire");
  const fs::path socket = home_.runtime() / "pipewire-0";
  if (!waitUntil([&] { return acceptsConnections(socket) || !services_.back().running(); }, 10s) ||
      !services_.back().running()) {
    unavailable_ = "pipewire did not come up: " + services_.back().log();
    return false;
  }
  for (const char* program : {"wireplumber", "pipewire-pulse"}) {
    services_.push_back(
        Service::start({program}, home_.environment(), home_.root() / (std::string(program) + ".log")));
    programs_.push_back(program);
  }
  for (Service& service : services_) {
    if (!service.started()) {
      unavailable_ = "a PipeWire service cannot be started: " + logs();
      return false;
    }
  }
  return true;
}

bool SoundServer::waitForServer() {
  const fs::path socket = home_.runtime() / "pulse" / "native";
  const auto allRunning = [&] {
    for (Service& service : services_)
      if (!service.running()) return false;
    return true;
  };
  const bool up = waitUntil(
      [&] { return !allRunning() || (fs::exists(socket) && pactl({"info"}).status == 0); }, 15s, 50ms);
  return up && allRunning();
}

bool SoundServer::addDevices() {
  if (kind_ == SoundServerKind::pipeWire) {
    // pipewire-pulse makes the null output; a microphone is a null node of the source class.
    if (pactl({"load-module", "module-null-sink", "sink_name=null"}).status != 0 ||
        pactl({"load-module", "module-null-sink", "media.class=Audio/Source/Virtual", "sink_name=source.null",
               "channel_map=front-left,front-right"})
                .status != 0)
      return false;
  }
  // The default source is the microphone, as on a desktop (a monitor is never chosen for it).
  return waitUntil(
      [&] {
        const RunResult sources = pactl({"list", "short", "sources"});
        if (sources.out.find("null.monitor") == std::string::npos ||
            sources.out.find("source.null") == std::string::npos)
          return false;
        pactl({"set-default-source", "source.null"});
        return trimmed(pactl({"get-default-source"}).out) == "source.null";
      },
      10s, 50ms);
}

RunResult SoundServer::pactl(const std::vector<std::string>& arguments) const {
  const std::string path = home_.environment().get("PATH").value_or("/usr/bin:/bin");
  std::vector<std::string> argv = {findOnPath("pactl", path).value_or("/usr/bin/pactl").string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunOptions options;
  options.environment = home_.environment();
  options.timeout = 5s;
  return run(argv, options);
}

std::vector<uint32_t> SoundServer::captureStreams() const {
  std::vector<uint32_t> indices;
  std::istringstream lines(pactl({"list", "short", "source-outputs"}).out);
  std::string line;
  while (std::getline(lines, line)) {
    char* end = nullptr;
    const unsigned long index = std::strtoul(line.c_str(), &end, 10);
    if (end != line.c_str()) indices.push_back(static_cast<uint32_t>(index));
  }
  return indices;
}

std::optional<pid_t> SoundServer::pidOf(const std::string& program) const {
  for (size_t i = 0; i < services_.size(); ++i)
    if (programs_[i] == program && services_[i].pid() > 0) return services_[i].pid();
  return std::nullopt;
}

void SoundServer::stop() {
  while (!services_.empty()) {
    services_.back().stop();
    services_.pop_back();
    programs_.pop_back();
  }
  bus_.reset();
}

std::string SoundServer::logs() const {
  std::string text;
  for (const Service& service : services_) text += service.log();
  return text;
}

}  // namespace testing_support
