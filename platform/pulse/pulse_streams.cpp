#include "platform/pulse/pulse_streams.h"

#include <sys/types.h>

#include <algorithm>
#include <limits>
#include <map>

namespace platform::pulse {

std::optional<int> processIdFrom(std::string_view text) {
  if (text.empty() || text.size() > 10 || text[0] == '0') return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<int>(value);
}

std::vector<int> capturingProcesses(const std::vector<Source>& sources,
                                    const std::vector<CaptureStream>& streams,
                                    const std::vector<Client>& clients) {
  // A source listed twice with different answers counts as a monitor: only a source known
  // to be a microphone makes a stream count.
  std::map<uint32_t, bool> monitor;
  for (const Source& source : sources) monitor[source.index] = monitor[source.index] || source.monitor;
  std::map<uint32_t, std::optional<int>> clientProcess;
  for (const Client& client : clients) {
    std::optional<int>& pid = clientProcess[client.index];
    if (!pid && client.processId) pid = processIdFrom(*client.processId);
  }

  std::vector<int> pids;
  for (const CaptureStream& stream : streams) {
    if (stream.corked) continue;
    const auto source = monitor.find(stream.source);
    if (source == monitor.end() || source->second) continue;
    std::optional<int> pid = stream.processId ? processIdFrom(*stream.processId) : std::nullopt;
    if (!pid && stream.client != noIndex) {
      const auto client = clientProcess.find(stream.client);
      if (client != clientProcess.end()) pid = client->second;
    }
    if (pid && std::find(pids.begin(), pids.end(), *pid) == pids.end()) pids.push_back(*pid);
  }
  return pids;
}

}  // namespace platform::pulse
