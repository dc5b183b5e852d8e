// The capture rule over any answer a sound server might give: indices repeated or missing,
// sources listed both ways, property texts of any bytes.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/pulse/pulse_streams.h"

namespace {

using namespace platform::pulse;

// The input's values: single bytes from its end, property texts from its front.
struct Input {
  FuzzedDataProvider& data;
  uint8_t byte() { return data.ConsumeIntegral<uint8_t>(); }
  // Small indices meet each other often; 255 stands for "none".
  uint32_t index() {
    const uint8_t b = byte();
    return b == 255 ? noIndex : b % 8;
  }
  std::optional<std::string> property() {
    const uint8_t n = byte();
    if (n % 5 == 0) return std::nullopt;
    return data.ConsumeBytesAsString(n % 13);
  }
};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  Input in{provider};
  std::vector<Source> sources(in.byte() % 6);
  for (Source& s : sources) s = {in.index(), (in.byte() & 1) != 0};
  std::vector<CaptureStream> streams(in.byte() % 8);
  for (CaptureStream& s : streams) s = {in.index(), in.index(), (in.byte() & 1) != 0, in.property()};
  std::vector<Client> clients(in.byte() % 6);
  for (Client& c : clients) c = {in.index(), in.property()};

  // Every process named was stated by an uncorked stream or a client, in canonical digits.
  std::set<int> stated;
  for (const CaptureStream& s : streams)
    if (!s.corked && s.processId)
      if (std::optional<int> pid = processIdFrom(*s.processId)) stated.insert(*pid);
  for (const Client& c : clients)
    if (c.processId)
      if (std::optional<int> pid = processIdFrom(*c.processId)) {
        check(*pid > 0 && std::to_string(*pid) == *c.processId);
        stated.insert(*pid);
      }
  const std::vector<int> pids = capturingProcesses(sources, streams, clients);
  check(pids.size() <= streams.size());
  check(std::set<int>(pids.begin(), pids.end()).size() == pids.size());
  for (int pid : pids) check(stated.count(pid) == 1);
  // Without a microphone among the sources nothing captures.
  bool microphone = false;
  for (const Source& s : sources) microphone = microphone || !s.monitor;
  if (!microphone) check(pids.empty());
  return 0;
}
