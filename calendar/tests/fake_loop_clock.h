#pragma once
// The calendar loop's clock for tests, moved by the loop's own waits.

#include <condition_variable>
#include <mutex>

#include "calendar/loop.h"
#include "platform/calendar_store.h"

namespace calendar_test {

// A clock that only moves when the loop waits: waiting until a deadline jumps to it.
class FakeLoopClock : public calendar::LoopClock {
 public:
  explicit FakeLoopClock(double start) : now_(start) {}
  double elapsed() override { return now_; }
  platform::Instant wall() override { return now_; }
  void waitUntil(std::condition_variable&, std::unique_lock<std::mutex>&, double deadline) override {
    if (deadline > now_) now_ = deadline;
  }

 private:
  double now_;
};

}  // namespace calendar_test
