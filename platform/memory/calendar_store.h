#pragma once
// An in-memory calendar service for tests: a list of events shared by all its stores, a
// switchable access status, change notices on demand, and a record of what was asked; and an
// event made in a line.

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/calendar_store.h"

namespace platform::memory {

struct Query {
  int store;  // which store, counted from 1 in order of creation
  platform::Instant from, to;
};

class MemoryCalendarStore : public platform::CalendarService {
 public:
  long status = platform::fullAccess;
  std::vector<platform::Event> events;  // returned in this order, when they overlap the range
  std::vector<Query> queries;
  std::vector<std::pair<platform::Instant, platform::Instant>> windows;  // every watched window given
  int storesMade = 0;
  int refreshes = 0;
  // What a request answers; it comes at once, on the calling thread.
  bool grants = true;
  std::optional<std::string> requestError;

  long authorizationStatus() override { return status; }
  std::unique_ptr<platform::CalendarStore> newStore() override {
    return std::make_unique<Store>(*this, ++storesMade);
  }
  void onChange(std::function<void()> handler) override { handlers_.push_back(std::move(handler)); }
  void watchWindow(platform::Instant from, platform::Instant to) override { windows.emplace_back(from, to); }

  void change() {
    for (auto& handler : handlers_) handler();
  }

 private:
  class Store : public platform::CalendarStore {
   public:
    Store(MemoryCalendarStore& owner, int number) : owner_(owner), number_(number) {}
    void requestFullAccess(platform::AccessCompletion completion) override {
      if (owner_.grants) owner_.status = platform::fullAccess;
      completion(owner_.grants, owner_.requestError);
    }
    std::vector<platform::Event> events(platform::Instant from, platform::Instant to) override {
      owner_.queries.push_back({number_, from, to});
      std::vector<platform::Event> found;
      for (const auto& e : owner_.events) {
        const double start = e.startDate.value_or(-std::numeric_limits<double>::infinity());
        const double end = e.endDate.value_or(start);
        if (start <= to && end >= from) found.push_back(e);
      }
      return found;
    }
    void refreshSourcesIfNecessary() override { ++owner_.refreshes; }

   private:
    MemoryCalendarStore& owner_;
    int number_;
  };

  std::vector<std::function<void()>> handlers_;
};

inline platform::Event event(std::string id, double start, std::optional<double> end) {
  platform::Event e;
  e.calendarItemIdentifier = std::move(id);
  e.startDate = start;
  e.endDate = end;
  return e;
}

}  // namespace platform::memory
