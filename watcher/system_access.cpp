#include "watcher/system_access.h"

#include <chrono>
#include <thread>

#include "shared/output.h"

namespace voxtrail {
namespace {

class SystemClock final : public PollClock {
 public:
  int64_t milliseconds() override { return voxtrail::milliseconds(); }
  double elapsed() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  void sleep(double seconds) override { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
};

}  // namespace

PollClock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace voxtrail
