#pragma once
// Which processes capture input, from what a sound server tells of its sources, its capture
// streams (source outputs) and its clients. Kept apart from the connection so that the rule
// can be tried on any answer a server might give.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::pulse {

// The index a server gives to say "none" (PA_INVALID_INDEX).
inline constexpr uint32_t noIndex = UINT32_MAX;

struct Source {
  uint32_t index = noIndex;
  bool monitor = false;  // the monitor of an output: what the speakers play, not a microphone
};

struct CaptureStream {
  uint32_t source = noIndex;
  uint32_t client = noIndex;
  bool corked = false;
  std::optional<std::string> processId;  // its "application.process.id" property
};

struct Client {
  uint32_t index = noIndex;
  std::optional<std::string> processId;
};

// A process identifier as a property states it: decimal digits only, no sign, space or
// leading zero, from 1 to the largest process identifier; absent otherwise.
std::optional<int> processIdFrom(std::string_view text);

// The processes whose streams capture at this moment, each once, in the order of their first
// stream: a stream captures while it is not corked and its source is a known source that is
// not a monitor. Its process is the stream's own property, or else its client's; a stream
// with neither is left out.
std::vector<int> capturingProcesses(const std::vector<Source>& sources,
                                    const std::vector<CaptureStream>& streams,
                                    const std::vector<Client>& clients);

}  // namespace platform::pulse
