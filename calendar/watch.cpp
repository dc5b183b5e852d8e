#include "calendar/watch.h"

#include <algorithm>

#include "calendar/records.h"

namespace calendar {

std::string accessName(long status) {
  switch (status) {
    case platform::notDetermined:
      return "notDetermined";
    case platform::restricted:
      return "restricted";
    case platform::denied:
      return "denied";
    case platform::fullAccess:
      return "granted";
    case platform::writeOnly:
      return "writeOnly";
    default:
      return "denied";
  }
}

std::string currentAccess(platform::CalendarService& service) {
  return accessName(service.authorizationStatus());
}

Watch::Watch(double back, double ahead, platform::CalendarService& service, MainLoop& loop, Emit emit)
    : back_(back),
      ahead_(ahead),
      service_(service),
      loop_(loop),
      emit_(std::move(emit)),
      store_(service.newStore()) {}

void Watch::start() {
  const std::weak_ptr<Watch> self = weak_from_this();
  MainLoop& loop = loop_;
  service_.onChange([self, &loop] {
    loop.post([self] {
      if (auto watch = self.lock()) watch->settle();
    });
  });
  loop_.every(refreshEvery, [self] {
    if (auto watch = self.lock()) {
      watch->store_->refreshSourcesIfNecessary();
      watch->read();
    }
  });
  read();
}

void Watch::settle() {
  const double now = loop_.clock().elapsed();
  if (pending_) {
    loop_.cancel(*pending_);
  } else {
    firstNotice_ = now;
  }
  const double due = std::min(now + settleFor, firstNotice_ + settleAtMost);
  const std::weak_ptr<Watch> self = weak_from_this();
  pending_ = loop_.after(due - now, [self] {
    if (auto watch = self.lock()) {
      watch->pending_.reset();
      watch->read();
    }
  });
}

void Watch::read() {
  const std::string access = currentAccess(service_);
  if (access != access_) {
    if (!access_.empty()) store_ = service_.newStore();
    access_ = access;
    emit_({{"type", "status"}, {"access", access_}});
  }
  const platform::Instant now = loop_.clock().wall();
  nlohmann::json list = nlohmann::json::array();
  if (access_ == "granted") {
    // The store's change notices must cover the window before it is read, so that no
    // change between the read and the next one goes unnoticed.
    service_.watchWindow(now - back_, now + ahead_);
    list = events(*store_, now - back_, now + ahead_);
  }
  emit_({{"type", "events"}, {"events", std::move(list)}});
}

}  // namespace calendar
