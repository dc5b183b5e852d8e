// Audio processes on a Linux desktop: the capture streams of the session's sound server
// (PulseAudio, or PipeWire through pipewire-pulse), asked through libpulse.
//
// One reading is one round of three pipelined queries (sources, source outputs, clients),
// answered within `readingBound` or given up. The connection is kept between readings, so a
// reading costs one round trip instead of a connection's handshake; a connection that the
// server dropped meanwhile is opened again within the same bound.

#include <chrono>

#include "platform/audio_processes.h"
#include "platform/pulse/pulse_client.h"
#include "platform/pulse/pulse_streams.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using pulse::Clock;

// The live loop reads every fifth poll, a second apart: a reading takes a twentieth of that
// at most.
constexpr auto readingBound = 50ms;

std::optional<std::string> property(const pulse::Library& library, const pa_proplist* properties) {
  const char* value = properties ? library.proplistGets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!value) return std::nullopt;
  return std::string(value);
}

// What one round of queries gathers; each list is complete once its end has come.
struct Round {
  const pulse::Library* library = nullptr;
  std::vector<pulse::Source> sources;
  std::vector<pulse::CaptureStream> streams;
  std::vector<pulse::Client> clients;
  int ended = 0;
  bool failed = false;

  // eol < 0: the server answered the query with an error.
  void end(int eol) {
    if (eol < 0) failed = true;
    ++ended;
  }
};

void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  Round& round = *static_cast<Round*>(data);
  if (eol != 0) return round.end(eol);
  if (info) round.sources.push_back({info->index, info->monitor_of_sink != PA_INVALID_INDEX});
}

void onStream(pa_context*, const pa_source_output_info* info, int eol, void* data) {
  Round& round = *static_cast<Round*>(data);
  if (eol != 0) return round.end(eol);
  if (info)
    round.streams.push_back(
        {info->source, info->client, info->corked != 0, property(*round.library, info->proplist)});
}

void onClient(pa_context*, const pa_client_info* info, int eol, void* data) {
  Round& round = *static_cast<Round*>(data);
  if (eol != 0) return round.end(eol);
  if (info) round.clients.push_back({info->index, property(*round.library, info->proplist)});
}

class PulseAudioProcesses final : public AudioProcesses {
 public:
  std::vector<int> capturingInput() override {
    // Where no server can be, nothing is loaded or connected: the empty list at once.
    if (!(connection_ && connection_->ready()) && !pulse::serverMayBeThere()) return {};
    const pulse::Library* library = pulse::library();
    if (!library) return {};
    if (!connection_) connection_.emplace(*library);
    const Clock::time_point deadline = Clock::now() + readingBound;
    connection_->refresh();
    const bool kept = connection_->ready();
    std::optional<std::vector<int>> pids = read(*library, deadline);
    // A kept connection may have gone stale in a way only a query shows: one fresh try.
    if (!pids && kept && Clock::now() < deadline) pids = read(*library, deadline);
    return pids ? std::move(*pids) : std::vector<int>{};
  }

 private:
  std::optional<std::vector<int>> read(const pulse::Library& library, Clock::time_point deadline) {
    pulse::Connection& connection = *connection_;
    if (!connection.open(deadline)) return std::nullopt;
    Round round;
    round.library = &library;
    {
      pulse::Operations operations(library);
      pa_context* context = connection.context();
      if (!operations.add(library.sourceInfoList(context, onSource, &round)) ||
          !operations.add(library.sourceOutputInfoList(context, onStream, &round)) ||
          !operations.add(library.clientInfoList(context, onClient, &round))) {
        connection.close();
        return std::nullopt;
      }
      // Given up, the connection is closed inside, which cancels what is still asked: no
      // callback can reach `round` once this block is left.
      if (!connection.runUntil([&] { return round.ended == 3; }, deadline)) return std::nullopt;
    }
    if (round.failed) return std::nullopt;
    return pulse::capturingProcesses(round.sources, round.streams, round.clients);
  }

  std::optional<pulse::Connection> connection_;
};

}  // namespace

std::unique_ptr<AudioProcesses> systemAudioProcesses() {
  return std::make_unique<PulseAudioProcesses>();
}

}  // namespace platform
