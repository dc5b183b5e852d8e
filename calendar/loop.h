#pragma once
// The main event loop of kavri-calendar: tasks posted from any thread, delayed tasks that
// can be cancelled and repeating timers, all run on the thread that turns the loop.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/calendar_store.h"

namespace calendar {

// The loop's sense of time, replaceable so that tests control it.
class LoopClock {
 public:
  virtual ~LoopClock() = default;
  // Seconds on a steady scale, for the loop's deadlines.
  virtual double elapsed() = 0;
  // The current instant of the calendar.
  virtual platform::Instant wall() = 0;
  // Blocks on `wake` (with `lock` held) until `deadline` on the steady scale, or until
  // woken; infinity waits for a wake only.
  virtual void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                         double deadline) = 0;
};

// The machine's clocks.
LoopClock& systemClock();

class MainLoop {
 public:
  using TaskId = std::uint64_t;

  explicit MainLoop(LoopClock& clock) : clock_(clock) {}
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Any thread: runs `task` on the loop's thread soon, in posting order.
  void post(std::function<void()> task);
  // Loop thread: runs `task` once, `delay` seconds from now, unless cancelled first.
  TaskId after(double delay, std::function<void()> task);
  // Loop thread: runs `task` every `period` seconds, from one period from now.
  TaskId every(double period, std::function<void()> task);
  // Cancelling a task that has run already, or an unknown one, does nothing.
  void cancel(TaskId id);

  // Turns the loop until `seconds` from now have passed.
  void runFor(double seconds);
  [[noreturn]] void runForever();

  LoopClock& clock() { return clock_; }

 private:
  struct Timer {
    double period = 0;  // 0 for a task that runs once
    std::function<void()> task;
  };
  using Key = std::pair<double, TaskId>;  // due time, then scheduling order

  void runUntil(double deadline);
  TaskId schedule(double due, double period, std::function<void()> task);

  LoopClock& clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
  std::map<Key, Timer> timers_;
  TaskId nextId_ = 1;
};

}  // namespace calendar
