#pragma once
// The access state and the watcher that keeps the host up to date.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "calendar/loop.h"
#include "calendar/output.h"
#include "platform/calendar_store.h"

namespace calendar {

inline constexpr double refreshEvery = 300.0;  // seconds between reports when the store is quiet
inline constexpr double settleFor = 1.0;       // debounce of store-change notices
// The longest a read waits after the first notice it answers: a storm of notices that never
// pauses for `settleFor` is still reported every few seconds.
inline constexpr double settleAtMost = 3.0;

// The access string of the service's status number.
std::string accessName(long status);
std::string currentAccess(platform::CalendarService& service);

// Reports the access state when it changes and the events of a window around the present,
// after each burst of store changes (`settleFor` after its last notice, or `settleAtMost`
// after its first, whichever comes first) and every `refreshEvery` seconds. Lives on the loop's thread.
class Watch : public std::enable_shared_from_this<Watch> {
 public:
  Watch(double back, double ahead, platform::CalendarService& service, MainLoop& loop, Emit emit);

  void start();
  void settle();
  void read();

 private:
  double back_;
  double ahead_;
  platform::CalendarService& service_;
  MainLoop& loop_;
  Emit emit_;
  std::unique_ptr<platform::CalendarStore> store_;
  std::string access_;
  std::optional<MainLoop::TaskId> pending_;  // the debounced read, until it runs
  double firstNotice_ = 0;                   // on the loop's clock: the first notice it answers
};

}  // namespace calendar
