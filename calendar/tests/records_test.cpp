#include "calendar/records.h"

#include <gtest/gtest.h>

#include "platform/memory/calendar_store.h"

namespace calendar {
namespace {

using nlohmann::json;
using platform::memory::event;

platform::Participant participant(std::optional<std::string> name, std::string url, long status = 0,
                                  bool me = false, long type = 1) {
  return {std::move(name), std::move(url), status, type, me};
}

TEST(Describe, BareEventHasEveryMember) {
  platform::Event e = event("item-1", 1.9995, 3600.0);
  e.isAllDay = true;
  e.status = 2;
  EXPECT_EQ(*describe(e), json::parse(R"({"id":"item-1","title":"","start":1999,"end":3600000,"allDay":true,
      "location":null,"url":null,"calendar":null,"color":null,"status":"tentative","myStatus":"unknown",
      "organizer":null,"attendees":[]})"));
}

TEST(Describe, NeedsStartAndEnd) {
  EXPECT_FALSE(describe(event("a", 1, std::nullopt)));
  platform::Event e = event("a", 1, 2);
  e.startDate.reset();
  EXPECT_FALSE(describe(e));
}

TEST(Describe, FullEvent) {
  platform::Event e = event("item", -0.0015, 60);
  e.eventIdentifier = "event-7";
  e.title = "  Weekly  ";
  e.location = " \n ";
  e.url = "https://intranet.example.com/room";
  e.notes = "Dial in: https://meet.google.com/abc-defg-hij.";
  e.calendar = platform::Calendar{"Work", platform::CalendarColor{{{0.2, 0.5, 1.0}}}};
  e.status = 1;
  e.organizer = participant(std::string("  Ann Lee \n"), "mailto:ann@example.com");
  e.attendees = {participant(std::nullopt, "mailto:bob@example.com", 2, true, 1),
                 participant(std::string("Room 4"), "urn:room:4", 5, false, 2)};
  EXPECT_EQ(*describe(e), json::parse(R"({"id":"event-7","title":"  Weekly  ","start":-1,"end":60000,
      "allDay":false,"location":null,"url":"https://meet.google.com/abc-defg-hij","calendar":"Work",
      "color":"#3380ff","status":"confirmed","myStatus":"accepted",
      "organizer":{"name":"Ann Lee","email":"ann@example.com"},
      "attendees":[{"name":null,"email":"bob@example.com","status":"accepted","me":true,"type":"person"},
                   {"name":"Room 4","email":null,"status":"declined","me":false,"type":"room"}]})"));
}

TEST(Describe, SearchesTheUntrimmedLocation) {
  platform::Event e = event("a", 0, 1);
  e.location = "  \n https://zoom.us/j/1 \n";
  const json object = *describe(e);
  EXPECT_EQ(object["location"], "https://zoom.us/j/1");
  EXPECT_EQ(object["url"], "https://zoom.us/j/1");
}

TEST(MyStatus, FirstRuleThatApplies) {
  platform::Event e = event("a", 0, 1);
  EXPECT_EQ(myStatus(e), "unknown");
  e.attendees = {participant(std::nullopt, "mailto:x@y", 0, true),
                 participant(std::nullopt, "mailto:x@y", 2, true)};
  EXPECT_EQ(myStatus(e), "unknown");  // the first one marked as me decides
  e.attendees = {participant(std::nullopt, "mailto:x@y", 2, false),
                 participant(std::nullopt, "mailto:x@y", 3, true)};
  EXPECT_EQ(myStatus(e), "declined");
  e.organizer = participant(std::nullopt, "mailto:x@y", 0, true);
  EXPECT_EQ(myStatus(e), "organizer");
}

TEST(WordLists, MapEveryNumber) {
  const std::vector<std::string> events = {"none", "confirmed", "tentative", "canceled", "none"};
  const std::vector<std::string> statuses = {"unknown",  "pending", "accepted", "declined", "tentative",
                                             "declined", "unknown", "unknown",  "unknown"};
  const std::vector<std::string> types = {"unknown", "person", "room", "resource", "group", "unknown"};
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(eventStatus(static_cast<long>(i)), events[i]);
  for (size_t i = 0; i < statuses.size(); ++i)
    EXPECT_EQ(participantStatus(static_cast<long>(i)), statuses[i]);
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(participantType(static_cast<long>(i)), types[i]);
  EXPECT_EQ(eventStatus(-1), "none");
  EXPECT_EQ(participantStatus(-1), "unknown");
}

TEST(Hex, RoundsHalvesAwayFromZeroAndClamps) {
  const auto of = [](double r, double g, double b) {
    return hex(platform::CalendarColor{std::array<double, 3>{r, g, b}});
  };
  EXPECT_EQ(of(0.2, 0.5, 1.0), "#3380ff");
  EXPECT_EQ(of(-0.3, 1.2, 0.0), "#00ff00");
  EXPECT_EQ(of(1.5 / 255, 0.5 / 255, 0.49 / 255), "#020100");
  EXPECT_EQ(hex(platform::CalendarColor{}), std::nullopt);
  EXPECT_EQ(hex(std::nullopt), std::nullopt);
}

TEST(Milliseconds, CutsTowardZero) {
  EXPECT_EQ(milliseconds(1.9999), 1999);
  EXPECT_EQ(milliseconds(-0.0015), -1);
  EXPECT_EQ(milliseconds(1741080600.25), 1741080600250);
  EXPECT_EQ(milliseconds(0), 0);
}

TEST(Events, SortsStablyByStartAndDropsIncompleteEvents) {
  platform::memory::MemoryCalendarStore service;
  platform::Event noStart = event("no-start", 0, 50);
  noStart.startDate.reset();
  service.events = {event("late", 20, 30),
                    event("tie-1", 10, 15),
                    event("no-end", 5, std::nullopt),
                    event("tie-2", 10, 11),
                    noStart,
                    event("early", 1, 2),
                    event("tie-3", 10, 40)};
  const auto store = service.newStore();
  const json list = events(*store, 0, 100);
  std::vector<std::string> ids;
  for (const json& e : list) ids.push_back(e["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"early", "tie-1", "tie-2", "tie-3", "late"}));
  ASSERT_EQ(service.queries.size(), 1u);
  EXPECT_EQ(service.queries[0].from, 0);
  EXPECT_EQ(service.queries[0].to, 100);
}

}  // namespace
}  // namespace calendar
