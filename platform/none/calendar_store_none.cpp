// The calendar service of a system that has none: access is restricted (nothing the user
// can grant), a request fails at once, and there are no events and no changes.

#include "platform/calendar_store.h"

namespace platform {
namespace {

class NoStore final : public CalendarStore {
 public:
  void requestFullAccess(AccessCompletion completion) override {
    completion(false, std::string("this system has no calendar service"));
  }
  std::vector<Event> events(Instant, Instant) override { return {}; }
  void refreshSourcesIfNecessary() override {}
};

class NoService final : public CalendarService {
 public:
  long authorizationStatus() override { return restricted; }
  std::unique_ptr<CalendarStore> newStore() override { return std::make_unique<NoStore>(); }
  void onChange(std::function<void()>) override {}
  void watchWindow(Instant, Instant) override {}
};

}  // namespace

CalendarService& systemCalendarService() {
  static NoService service;
  return service;
}

}  // namespace platform
