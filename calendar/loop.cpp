#include "calendar/loop.h"

#include <chrono>
#include <limits>

namespace calendar {
namespace {

class SystemClock final : public LoopClock {
 public:
  double elapsed() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  platform::Instant wall() override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                 double deadline) override {
    if (deadline == std::numeric_limits<double>::infinity()) {
      wake.wait(lock);
      return;
    }
    const auto due =
        std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(deadline)));
    wake.wait_until(lock, due);
  }
};

}  // namespace

LoopClock& systemClock() {
  static SystemClock clock;
  return clock;
}

void MainLoop::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(task));
  }
  wake_.notify_one();
}

MainLoop::TaskId MainLoop::schedule(double due, double period, std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  const TaskId id = nextId_++;
  timers_.emplace(Key{due, id}, Timer{period, std::move(task)});
  return id;
}

MainLoop::TaskId MainLoop::after(double delay, std::function<void()> task) {
  return schedule(clock_.elapsed() + delay, 0, std::move(task));
}

MainLoop::TaskId MainLoop::every(double period, std::function<void()> task) {
  return schedule(clock_.elapsed() + period, period, std::move(task));
}

void MainLoop::cancel(TaskId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

void MainLoop::runFor(double seconds) {
  runUntil(clock_.elapsed() + seconds);
}

void MainLoop::runForever() {
  for (;;) runUntil(std::numeric_limits<double>::infinity());
}

void MainLoop::runUntil(double deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!posted_.empty()) {
      std::function<void()> task = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    const double now = clock_.elapsed();
    if (!timers_.empty() && timers_.begin()->first.first <= now) {
      auto node = timers_.extract(timers_.begin());
      Timer& timer = node.mapped();
      lock.unlock();
      timer.task();
      lock.lock();
      if (timer.period > 0) {
        // A repeating timer keeps its rhythm and skips the beats it missed.
        double due = node.key().first + timer.period;
        const double later = clock_.elapsed();
        while (due <= later) due += timer.period;
        node.key().first = due;
        timers_.insert(std::move(node));
      }
      continue;
    }
    if (now >= deadline) return;
    const double wake = timers_.empty() ? deadline : std::min(deadline, timers_.begin()->first.first);
    clock_.waitUntil(wake_, lock, wake);
  }
}

}  // namespace calendar
