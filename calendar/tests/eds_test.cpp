// kavri-calendar against a real Evolution Data Server on a private session bus: the events
// a user's calendars hold, access, and the change notices of watch. The calendars and events
// are made through the client library, as a calendar program would.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "testing/calendar_server.h"
#include "testing/desktop.h"
#include "testing/files.h"
#include "testing/needs.h"
#include "testing/process.h"
#include "testing/service.h"
#include "testing/wait_until.h"

namespace {

using nlohmann::json;
using testing_support::CalendarServer;
using testing_support::program;
using testing_support::RunOptions;
using testing_support::RunResult;
using namespace std::chrono_literals;

std::vector<json> lines(const std::string& out) {
  std::vector<json> found;
  size_t from = 0;
  while (from < out.size()) {
    const size_t end = out.find('\n', from);
    if (end == std::string::npos) break;
    found.push_back(json::parse(out.substr(from, end - from)));
    from = end + 1;
  }
  return found;
}

RunResult calendar(const std::vector<std::string>& args, const testing_support::Environment& environment,
                   std::chrono::milliseconds timeout = 60s) {
  std::vector<std::string> argv{program("kavri-calendar")};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  options.environment = environment;
  options.timeout = timeout;
  return testing_support::run(argv, options);
}

// Whether a run of `events` ended well with its one "events" line, which goes into `line`.
testing::AssertionResult oneEventsLine(const RunResult& r, json& line) {
  if (r.status != 0) return testing::AssertionFailure() << "status " << r.status << ": " << r.err;
  const std::vector<json> out = lines(r.out);
  if (out.size() != 1 || out[0]["type"] != "events")
    return testing::AssertionFailure() << "not one events line: " << r.out;
  line = out[0];
  return testing::AssertionSuccess();
}

// iCalendar UTC text of an instant.
std::string utc(std::time_t at) {
  char text[32];
  std::tm parts{};
  ::gmtime_r(&at, &parts);
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

std::string vevent(const std::string& body) {
  return "BEGIN:VEVENT\r\n" + body + "END:VEVENT\r\n";
}

bool hasEvent(const json& eventsLine, const std::string& title) {
  for (const json& event : eventsLine["events"])
    if (event["title"] == title) return true;
  return false;
}

// One server per test process (its environment becomes the process's own).
class CalendarServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server = new CalendarServer("Europe/Berlin"); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // Not installed is the one reason to skip, and only where that is asked for.
    KAVRI_NEEDS_SERVICE(server->unavailable(),
                        !testing_support::onPath("dbus-daemon") ||
                            !std::filesystem::exists(
                                "/usr/share/dbus-1/services/org.gnome.evolution.dataserver.Sources5.service"))
        << "\n"
        << testing_support::readFile(server->home().root() / "dbus-daemon.log");
  }
  // Adds each event (the lines between BEGIN:VEVENT and END:VEVENT) to a calendar.
  static testing::AssertionResult addEvents(const std::string& calendar,
                                            std::initializer_list<std::string> bodies) {
    for (const std::string& body : bodies)
      if (server->addEvent(calendar, vevent(body)).empty())
        return testing::AssertionFailure() << "the server did not take " << body;
    return testing::AssertionSuccess();
  }
  static CalendarServer* server;
};

CalendarServer* CalendarServerTest::server = nullptr;

json person(const char* name, const char* email) {
  return {{"name", name ? json(name) : json(nullptr)}, {"email", email ? json(email) : json(nullptr)}};
}

json attendee(const char* name, const char* email, const char* status, bool me, const char* type) {
  json object = person(name, email);
  object["status"] = status;
  object["me"] = me;
  object["type"] = type;
  return object;
}

// An event object with the plain values; tests change what their event has.
json described(const std::string& id, const std::string& title, long long start, long long end,
               const json& calendarName, const json& color) {
  return {{"id", id},
          {"title", title},
          {"start", start},
          {"end", end},
          {"allDay", false},
          {"location", nullptr},
          {"url", nullptr},
          {"calendar", calendarName},
          {"color", color},
          {"status", "none"},
          {"myStatus", "unknown"},
          {"organizer", nullptr},
          {"attendees", json::array()}};
}

TEST_F(CalendarServerTest, EventsReportsEveryInstanceWithEveryMember) {
  const std::string local = server->localCalendar();
  const std::string work = server->addCalendar("Work", "#3380ff");
  ASSERT_FALSE(work.empty());
  ASSERT_TRUE(server->addIdentity("me@example.org"));
  ASSERT_TRUE(server->addZone(local, "Europe/Berlin"));
  ASSERT_TRUE(server->addZone(local, "America/New_York"));
  const std::string berlin = CalendarServer::zoneId("Europe/Berlin");
  const std::string newYork = CalendarServer::zoneId("America/New_York");

  // Over the start of the range: it overlaps, so it counts.
  ASSERT_TRUE(addEvents(local, {"UID:overlap-1\r\nSUMMARY:Late night\r\n"
                                "DTSTART:20270228T233000Z\r\nDTEND:20270301T003000Z\r\n"}));
  // Floating: in the local zone (Berlin, an hour ahead of UTC in March).
  ASSERT_TRUE(addEvents(local, {"UID:plain-1\r\nSUMMARY:Plain\r\nLOCATION:  Room 4\\n\r\n"
                                "URL:https://example.com/agenda\r\n"
                                "DTSTART:20270303T140000\r\nDTEND:20270303T150000\r\n"}));
  // All day: the local midnights of its dates.
  ASSERT_TRUE(addEvents(local, {"UID:allday-1\r\nSUMMARY:Holiday\r\n"
                                "DTSTART;VALUE=DATE:20270302\r\nDTEND;VALUE=DATE:20270303\r\n"}));
  // Weekly in Berlin time, over the change to summer time, with one instance moved and one removed.
  ASSERT_TRUE(addEvents(local, {"UID:weekly-1\r\nSUMMARY:Weekly\r\n"
                                "DTSTART;TZID=" +
                                berlin +
                                ":20270301T100000\r\n"
                                "DTEND;TZID=" +
                                berlin +
                                ":20270301T110000\r\n"
                                "RRULE:FREQ=WEEKLY;COUNT=5\r\n"}));
  ASSERT_TRUE(server->modifyInstance(local, vevent("UID:weekly-1\r\nSUMMARY:Weekly (moved)\r\n"
                                                   "RECURRENCE-ID;TZID=" +
                                                   berlin +
                                                   ":20270308T100000\r\n"
                                                   "DTSTART;TZID=" +
                                                   berlin +
                                                   ":20270308T120000\r\n"
                                                   "DTEND;TZID=" +
                                                   berlin + ":20270308T130000\r\n")));
  ASSERT_TRUE(server->removeInstance(local, "weekly-1", "20270315T100000"));
  // Another zone: New York, five hours behind UTC before its own change on 14 March.
  ASSERT_TRUE(addEvents(local, {"UID:zone-1\r\nSUMMARY:Call with New York\r\n"
                                "DTSTART;TZID=" +
                                newYork +
                                ":20270304T090000\r\n"
                                "DTEND;TZID=" +
                                newYork + ":20270304T100000\r\n"}));
  // An organizer and attendees of every reply; the user (in other letters) accepted.
  ASSERT_TRUE(addEvents(local, {"UID:meeting-1\r\nSUMMARY:Planning\r\nSTATUS:CONFIRMED\r\n"
                                "DTSTART:20270305T100000Z\r\nDTEND:20270305T110000Z\r\n"
                                "ORGANIZER;CN=Olga Organizer:mailto:olga@example.com\r\n"
                                "ATTENDEE;CN=Me Myself;PARTSTAT=ACCEPTED;CUTYPE=INDIVIDUAL:"
                                "mailto:ME@Example.org\r\n"
                                "ATTENDEE;CN= Dan ;PARTSTAT=DECLINED:mailto:dan@example.com\r\n"
                                "ATTENDEE;PARTSTAT=TENTATIVE;CUTYPE=ROOM:mailto:room1@example.com\r\n"
                                "ATTENDEE;CN=Team;PARTSTAT=NEEDS-ACTION;CUTYPE=GROUP:"
                                "mailto:team@example.com\r\n"}));
  // The second calendar: a meeting link only in the description, and an event without a summary.
  ASSERT_TRUE(addEvents(work, {"UID:link-1\r\nSUMMARY:Standup\r\nSTATUS:TENTATIVE\r\n"
                               "DESCRIPTION:Agenda first.\\nJoin: "
                               "https://meet.google.com/abc-defg-hij?pli=1 (video)\r\n"
                               "DTSTART:20270306T080000Z\r\nDTEND:20270306T090000Z\r\n"}));
  ASSERT_TRUE(addEvents(work, {"UID:nosummary-1\r\nDTSTART:20270307T080000Z\r\nDURATION:PT30M\r\n"}));
  // Outside the range.
  ASSERT_TRUE(addEvents(work, {"UID:april-1\r\nSUMMARY:April\r\n"
                               "DTSTART:20270402T080000Z\r\nDTEND:20270402T090000Z\r\n"}));

  const RunResult r = calendar({"events", "--from", "2027-03-01T00:00:00Z", "--to", "2027-04-01T00:00:00Z"},
                               server->environment());
  json line;
  ASSERT_TRUE(oneEventsLine(r, line));
  const json& events = line["events"];

  const json personal = "Personal";
  const json none = "#becedd";  // the colour the server gives its built-in calendar
  const json blue = "#3380ff";
  std::vector<json> expected;
  expected.push_back(described("overlap-1", "Late night", 1803857400000, 1803861000000, personal, none));
  expected.push_back(
      described("weekly-1/20270301T100000", "Weekly", 1803891600000, 1803895200000, personal, none));
  json allDay = described("allday-1", "Holiday", 1803942000000, 1804028400000, personal, none);
  allDay["allDay"] = true;
  expected.push_back(allDay);
  json plain = described("plain-1", "Plain", 1804078800000, 1804082400000, personal, none);
  plain["location"] = "Room 4";
  plain["url"] = "https://example.com/agenda";
  expected.push_back(plain);
  expected.push_back(described("zone-1", "Call with New York", 1804168800000, 1804172400000, personal, none));
  json meeting = described("meeting-1", "Planning", 1804240800000, 1804244400000, personal, none);
  meeting["status"] = "confirmed";
  meeting["myStatus"] = "accepted";
  meeting["organizer"] = person("Olga Organizer", "olga@example.com");
  meeting["attendees"] = {attendee("Me Myself", "ME@Example.org", "accepted", true, "person"),
                          attendee("Dan", "dan@example.com", "declined", false, "person"),
                          attendee(nullptr, "room1@example.com", "tentative", false, "room"),
                          attendee("Team", "team@example.com", "pending", false, "group")};
  expected.push_back(meeting);
  json link = described("link-1", "Standup", 1804320000000, 1804323600000, "Work", blue);
  link["status"] = "tentative";
  link["url"] = "https://meet.google.com/abc-defg-hij";
  expected.push_back(link);
  expected.push_back(described("nosummary-1", "", 1804406400000, 1804408200000, "Work", blue));
  expected.push_back(
      described("weekly-1/20270308T100000", "Weekly (moved)", 1804503600000, 1804507200000, personal, none));
  expected.push_back(
      described("weekly-1/20270322T100000", "Weekly", 1805706000000, 1805709600000, personal, none));
  // Summer time in Berlin from 28 March: ten o'clock is eight in UTC.
  expected.push_back(
      described("weekly-1/20270329T100000", "Weekly", 1806307200000, 1806310800000, personal, none));

  ASSERT_EQ(events.size(), expected.size()) << events.dump(1);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(events[i], expected[i]) << "event " << i;
}

TEST_F(CalendarServerTest, OddDataGivesAbsentValuesAndSparesTheOtherEvents) {
  // A colour that is no "#rrggbb", a summary of blanks (the parser keeps none of them), participants without
  // a mail address or with unknown replies and kinds, an organizer written without its scheme.
  const std::string odd = server->addCalendar("Odd", "blue");
  ASSERT_FALSE(odd.empty());
  ASSERT_TRUE(addEvents(odd, {"UID:odd-1\r\nSUMMARY:   \r\nLOCATION:\r\n"
                              "DTSTART:20270310T100000Z\r\nDTEND:20270310T110000Z\r\n"
                              "ORGANIZER:olga@example.com\r\n"
                              "ATTENDEE;PARTSTAT=X-MAYBE;CUTYPE=X-ROBOT:urn:uuid:1234\r\n"
                              "ATTENDEE;PARTSTAT=DELEGATED;CUTYPE=RESOURCE:mailto:\r\n"
                              "ATTENDEE;CN=Plain:mailto:plain@example.com\r\n"}));
  ASSERT_TRUE(addEvents(odd, {"UID:odd-2\r\nSUMMARY:Fine\r\nDTSTART:20270311T100000Z\r\n"
                              "DTEND:20270311T110000Z\r\n"}));
  // Without an end: the standard's, a day for a date and no time at all for a time.
  ASSERT_TRUE(addEvents(odd, {"UID:odd-3\r\nSUMMARY:Day\r\nDTSTART;VALUE=DATE:20270311\r\n"}));
  ASSERT_TRUE(addEvents(odd, {"UID:odd-4\r\nSUMMARY:Moment\r\nDTSTART:20270311T120000Z\r\n"}));
  const RunResult r = calendar({"events", "--from", "2027-03-10T00:00:00Z", "--to", "2027-03-12T00:00:00Z"},
                               server->environment());
  json line;
  ASSERT_TRUE(oneEventsLine(r, line));
  json first = described("odd-1", "", 1804672800000, 1804676400000, "Odd", nullptr);
  first["organizer"] = person(nullptr, "olga@example.com");
  first["attendees"] = {attendee(nullptr, nullptr, "unknown", false, "unknown"),
                        attendee(nullptr, nullptr, "declined", false, "resource"),
                        attendee("Plain", "plain@example.com", "pending", false, "person")};
  const json second = described("odd-2", "Fine", 1804759200000, 1804762800000, "Odd", nullptr);
  // Berlin's midnights of 11 and 12 March.
  json day = described("odd-3", "Day", 1804719600000, 1804806000000, "Odd", nullptr);
  day["allDay"] = true;
  const json moment = described("odd-4", "Moment", 1804766400000, 1804766400000, "Odd", nullptr);
  EXPECT_EQ(line["events"], json({first, day, second, moment})) << line.dump(1);
}

TEST_F(CalendarServerTest, ARuleWithoutMeasureIsCutShortAndSparesTheOtherCalendars) {
  const std::string flood = server->addCalendar("Flood", "#ff0000");
  const std::string calm = server->addCalendar("Calm", "#00ff00");
  ASSERT_FALSE(flood.empty());
  ASSERT_FALSE(calm.empty());
  ASSERT_TRUE(addEvents(flood, {"UID:every-second\r\nSUMMARY:Tick\r\nDTSTART:20270101T000000Z\r\n"
                                "DTEND:20270101T000001Z\r\nRRULE:FREQ=SECONDLY\r\n"}));
  ASSERT_TRUE(addEvents(calm, {"UID:calm-1\r\nSUMMARY:Calm\r\nDTSTART:20270601T100000Z\r\n"
                               "DTEND:20270601T110000Z\r\n"}));
  const auto started = std::chrono::steady_clock::now();
  const RunResult r = calendar({"events", "--from", "2027-01-01T00:00:00Z", "--to", "2028-01-01T00:00:00Z"},
                               server->environment(), 120s);
  // The tests after this one in the same process should not wait for it.
  EXPECT_TRUE(server->setEnabled(flood, false));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  json line;
  ASSERT_TRUE(oneEventsLine(r, line));
  size_t ticks = 0;
  for (const json& event : line["events"]) ticks += event["title"] == "Tick";
  // Cut short by the instance limit, or left out when its calendar's time ran out.
  EXPECT_LE(ticks, 50000u);
  EXPECT_TRUE(hasEvent(line, "Calm"));
}

// The instances one query takes from a calendar are bounded for the calendar, however many
// events share them: a calendar with more events than the bound gives the bound and no more,
// while another calendar's event still comes. The build with the tests' seams has a bound of
// 1,000 in place of 50,000, which the server of a slow machine cannot deliver within a
// calendar's deadline.
TEST_F(CalendarServerTest, TheInstanceBoundHoldsForTheWholeCalendar) {
  const std::string quiet = server->addCalendar("Quiet", "#00ffff");
  ASSERT_FALSE(quiet.empty());
  ASSERT_TRUE(addEvents(quiet, {"UID:quiet-1\r\nSUMMARY:Quiet\r\nDTSTART:20280201T100000Z\r\n"
                                "DTEND:20280201T110000Z\r\n"}));
  const std::string crowded = server->addCalendar("Crowded", "#ff00ff");
  ASSERT_FALSE(crowded.empty());
  std::vector<std::string> many;
  const std::time_t base = 1830297600;  // 2028-01-01T00:00:00Z
  for (int i = 0; i < 1100; ++i)
    many.push_back(vevent("UID:crowd-" + std::to_string(i) + "\r\nSUMMARY:Crowd\r\nDTSTART:" +
                          utc(base + i * 60) + "\r\nDTEND:" + utc(base + i * 60 + 30) + "\r\n"));
  ASSERT_TRUE(server->addEvents(crowded, many));
  RunOptions options;
  options.environment = server->environment();
  options.timeout = 60s;
  const RunResult r = testing_support::run({program("seams/kavri-calendar"), "events", "--from",
                                            "2028-01-01T00:00:00Z", "--to", "2028-03-01T00:00:00Z"},
                                           options);
  // The tests after this one in the same process should not pay for this calendar.
  EXPECT_TRUE(server->setEnabled(crowded, false));
  json line;
  ASSERT_TRUE(oneEventsLine(r, line));
  size_t crowd = 0;
  for (const json& event : line["events"]) crowd += event["calendar"] == "Crowded";
  EXPECT_EQ(crowd, 1000u);
  EXPECT_TRUE(hasEvent(line, "Quiet"));
}

// Events of the first and last years that iCalendar writes, which the calendar library counts
// by another calendar before 1753 and calls invalid after 3000: each one that covers the day
// asked for is there, with the instants its data states.
TEST_F(CalendarServerTest, EventsOfEveryYearKeepTheInstantsTheirDataState) {
  const std::string ages = server->addCalendar("Ages", "#808080");
  ASSERT_FALSE(ages.empty());
  struct Case {
    std::string uid, dates;
    long long start, end;
  };
  const std::vector<Case> cases = {
      {"ages-all", "DTSTART:00010101T000000Z\r\nDTEND:99991231T235959Z", -62135596800000, 253402300799000},
      // Not 13 days early. (The server's own range test does count those days off: an end
      // within them of the range's start does not reach this program.)
      {"ages-from-one", "DTSTART:00010101T000000Z\r\nDTEND:20300120T000000Z", -62135596800000, 1895097600000},
      {"ages-to-3001", "DTSTART:20291231T100000Z\r\nDTEND:30011231T235959Z", 1893405600000, 32566751999000},
      // From the first day to the last by its length: 3,652,058 days.
      {"ages-length", "DTSTART:00010101T000000Z\r\nDURATION:P3652058D", -62135596800000, 253402214400000},
      // Floating: in Berlin's winter time, which the zone's rules keep after their last year.
      {"ages-floating", "DTSTART:20291231T120000\r\nDTEND:50000101T000000", 1893409200000, 95617580400000},
  };
  for (const Case& c : cases)
    ASSERT_TRUE(addEvents(ages, {"UID:" + c.uid + "\r\nSUMMARY:" + c.uid + "\r\n" + c.dates + "\r\n"}));
  // Outside the day asked for: over before it, and only after it.
  ASSERT_TRUE(addEvents(ages, {"UID:ages-before\r\nSUMMARY:before\r\nDTSTART:00010101T000000Z\r\n"
                               "DTEND:20291230T000000Z\r\n"}));
  ASSERT_TRUE(addEvents(ages, {"UID:ages-after\r\nSUMMARY:after\r\nDTSTART:20300102T000000Z\r\n"
                               "DTEND:99991231T235959Z\r\n"}));
  const RunResult r = calendar({"events", "--from", "2029-12-31T00:00:00Z", "--to", "2030-01-01T00:00:00Z"},
                               server->environment());
  json line;
  ASSERT_TRUE(oneEventsLine(r, line));
  EXPECT_TRUE(server->setEnabled(ages, false));
  std::map<std::string, json> found;
  for (const json& event : line["events"])
    if (event["calendar"] == "Ages") found[event["id"]] = event;
  for (const Case& c : cases) {
    ASSERT_TRUE(found.count(c.uid)) << c.uid << " is missing: " << line.dump(1);
    EXPECT_EQ(found[c.uid], described(c.uid, c.uid, c.start, c.end, "Ages", "#808080")) << c.uid;
  }
  EXPECT_EQ(found.size(), cases.size()) << line.dump(1);
}

TEST_F(CalendarServerTest, StatusAndRequestAreGrantedWhenTheRegistryAnswers) {
  RunResult r = calendar({"status"}, server->environment());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines(r.out), std::vector<json>{json::parse(R"({"type":"status","access":"granted"})")});
  r = calendar({"request"}, server->environment());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines(r.out), std::vector<json>{json::parse(R"({"type":"status","access":"granted"})")});
}

TEST_F(CalendarServerTest, AHungServerCostsBoundedTime) {
  // A registry that takes calls and never answers.
  const std::vector<int> registry = server->processes("evolution-sourc");
  ASSERT_FALSE(registry.empty());
  for (int pid : registry) ::kill(pid, SIGSTOP);
  auto started = std::chrono::steady_clock::now();
  RunResult r = calendar({"status"}, server->environment(), 30s);
  const auto statusTook = std::chrono::steady_clock::now() - started;
  for (int pid : registry) ::kill(pid, SIGCONT);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(lines(r.out), std::vector<json>{json::parse(R"({"type":"status","access":"restricted"})")});
  EXPECT_LT(statusTook, 15s);

  // A calendar factory that hangs: the query gives up on each calendar, and on the whole
  // query once its bound is spent. So many calendars that their own bounds alone would cost
  // over a hundred seconds.
  for (int i = 0; i < 10; ++i)
    ASSERT_FALSE(server->addCalendar("Hung " + std::to_string(i), "#000000").empty());
  const std::vector<int> factories = server->processes("evolution-calen");
  ASSERT_FALSE(factories.empty());
  for (int pid : factories) ::kill(pid, SIGSTOP);
  started = std::chrono::steady_clock::now();
  r = calendar({"events", "--from", "2027-03-01T00:00:00Z", "--to", "2027-04-01T00:00:00Z"},
               server->environment(), 180s);
  const auto eventsTook = std::chrono::steady_clock::now() - started;
  for (int pid : factories) ::kill(pid, SIGCONT);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines(r.out), std::vector<json>{json::parse(R"({"type":"events","events":[]})")});
  // The whole query's 30 s, and a start on a loaded machine.
  EXPECT_LT(eventsTook, 50s);
}

TEST(CalendarAccess, RestrictedWithoutABus) {
  // The isolated environment's bus address leads nowhere.
  const RunResult r = calendar({"status"}, testing_support::Environment::isolated());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines(r.out), std::vector<json>{json::parse(R"({"type":"status","access":"restricted"})")});
  // No bus address at all, and no bus in the runtime folder: none is started either.
  testing_support::PrivateHome home;
  testing_support::Environment environment = home.environment();
  environment.unset("DBUS_SESSION_BUS_ADDRESS");
  const RunResult bare = calendar({"status"}, environment);
  EXPECT_EQ(lines(bare.out), std::vector<json>{json::parse(R"({"type":"status","access":"restricted"})")});
  EXPECT_FALSE(std::filesystem::exists(home.runtime() / "bus"));
  const RunResult request = calendar({"request"}, environment);
  EXPECT_EQ(request.err, "kavri-calendar: no calendar server answers on the session bus\n");
}

TEST(CalendarAccess, RestrictedOnABusWithoutACalendarServer) {
  testing_support::PrivateHome home;
  const auto socket = home.runtime() / "bus";
  const auto config = home.root() / "bus.conf";
  // A session bus that can activate nothing.
  testing_support::writeFile(
      config, "<busconfig><type>session</type><listen>unix:path=" + socket.string() +
                  "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                  "<allow own=\"*\"/></policy></busconfig>");
  testing_support::Service daemon = testing_support::Service::start(
      {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"}, home.environment(),
      home.root() / "bus.log");
  KAVRI_NEEDS_SERVICE(daemon.started() ? std::nullopt : std::optional<std::string>(daemon.log()),
                      !testing_support::onPath("dbus-daemon"));
  ASSERT_TRUE(testing_support::waitUntil([&] { return std::filesystem::exists(socket); }, 10s))
      << daemon.log();
  testing_support::Environment environment = home.environment();
  environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string());
  const RunResult r = calendar({"status"}, environment);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines(r.out), std::vector<json>{json::parse(R"({"type":"status","access":"restricted"})")});
  const RunResult events =
      calendar({"events", "--from", "2027-03-01T00:00:00Z", "--to", "2027-04-01T00:00:00Z"}, environment);
  EXPECT_EQ(events.status, 1);
  EXPECT_EQ(lines(events.out),
            std::vector<json>{json::parse(R"({"type":"error","message":"Calendar access is restricted."})")});
}

// kavri-calendar watch as the host runs it: standard input held open, each output line
// taken with the moment it arrived.
class WatchProcess {
 public:
  WatchProcess(const testing_support::Environment& environment, const std::filesystem::path& out,
               const std::string& path = program("kavri-calendar"),
               const std::vector<std::string>& window = {"--back-minutes", "60", "--ahead-hours", "36"})
      : out_(out) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{path, "watch"};
    args.insert(args.end(), window.begin(), window.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries = environment.entries();
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    input_ = in[1];
  }
  ~WatchProcess() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      if (!testing_support::waitUntil([&] { return reaped(); }, 5s)) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
      }
    }
  }

  // Waits up to `timeout` for `count` lines in all; the lines so far.
  std::vector<json> waitForLines(size_t count, std::chrono::milliseconds timeout) {
    testing_support::waitUntil([&] { return take().size() >= count; }, timeout);
    return take();
  }
  // When each line arrived, as far as polling tells.
  const std::vector<std::chrono::steady_clock::time_point>& arrivals() const { return arrivals_; }

  // Closes standard input; the exit status once the process ends.
  std::optional<int> close() {
    ::close(input_);
    input_ = -1;
    if (!testing_support::waitUntil([&] { return reaped(); }, 10s)) return std::nullopt;
    return status_;
  }

 private:
  const std::vector<json>& take() {
    const std::string text = testing_support::readFile(out_);
    size_t complete = text.rfind('\n');
    if (complete != std::string::npos) {
      std::vector<json> now = lines(text.substr(0, complete + 1));
      while (arrivals_.size() < now.size()) arrivals_.push_back(std::chrono::steady_clock::now());
      lines_ = std::move(now);
    }
    return lines_;
  }
  bool reaped() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return true;
  }

  std::filesystem::path out_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
  std::vector<json> lines_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
};

// Whether some event of the line is in the calendar of that name.
bool hasCalendar(const json& eventsLine, const std::string& name) {
  for (const json& event : eventsLine["events"])
    if (event["calendar"] == name) return true;
  return false;
}

// Makes changes until the watch reports one: `change(k)` makes the k-th and tells whether a
// line shows it. A change made before the watch listens goes unheard and adds no line, so the
// next is made once the debounce and a wide margin have passed in silence. The lines so far,
// the last showing the change heard; empty when none was heard within the bound.
std::vector<json> untilHeard(WatchProcess& watch, const std::function<bool(int)>& change,
                             const std::function<bool(const json&)>& shows) {
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; std::chrono::steady_clock::now() - start < 30s; ++k) {
    if (!change(k)) return {};
    std::vector<json> out;
    if (testing_support::waitUntil(
            [&] {
              out = watch.waitForLines(0, 0ms);
              return !out.empty() && shows(out.back());
            },
            5s))
      return out;
  }
  return {};
}

// The watch has its live views once it hears a new event in `calendar`. Each event is one
// that no test of the process made before.
std::vector<json> untilViewsHear(WatchProcess& watch, CalendarServer& server, const std::string& calendar,
                                 std::time_t now) {
  static int made = 0;
  std::string title;
  return untilHeard(
      watch,
      [&](int) {
        title = "Probe " + std::to_string(++made);
        return !server
                    .addEvent(calendar, vevent("UID:probe-" + std::to_string(made) + "\r\nSUMMARY:" + title +
                                               "\r\nDTSTART:" + utc(now + 300) +
                                               "\r\nDTEND:" + utc(now + 600) + "\r\n"))
                    .empty();
      },
      [&](const json& line) { return hasEvent(line, title); });
}

TEST_F(CalendarServerTest, WatchReportsChangesAndCalendarsComingAndGoing) {
  const std::string local = server->localCalendar();
  const std::string team = server->addCalendar("Team", "#00aa00");
  ASSERT_FALSE(team.empty());
  const std::time_t now = std::time(nullptr);
  ASSERT_TRUE(addEvents(team, {"UID:team-1\r\nSUMMARY:Team sync\r\nDTSTART:" + utc(now + 7200) +
                               "\r\nDTEND:" + utc(now + 9000) + "\r\n"}));

  WatchProcess watch(server->environment(), server->home().root() / "watch.out");
  std::vector<json> out = watch.waitForLines(2, 30s);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], json::parse(R"({"type":"status","access":"granted"})"));
  EXPECT_TRUE(hasEvent(out[1], "Team sync")) << out[1].dump();
  // The live views are set up after the first read.
  out = untilViewsHear(watch, *server, local, now);
  ASSERT_FALSE(out.empty()) << "no change heard in 30 s";
  const size_t start = out.size();

  // One event added: one line, about a second later.
  ASSERT_TRUE(addEvents(local, {"UID:added-1\r\nSUMMARY:Added\r\nDTSTART:" + utc(now + 3600) +
                                "\r\nDTEND:" + utc(now + 5400) + "\r\n"}));
  const auto added = std::chrono::steady_clock::now();
  out = watch.waitForLines(start + 1, 15s);
  ASSERT_EQ(out.size(), start + 1);
  EXPECT_TRUE(hasEvent(out[start], "Added"));
  const auto after = watch.arrivals()[start] - added;
  EXPECT_GE(after, 900ms);
  EXPECT_LT(after, 10s);  // about a second; loose for a loaded machine

  // Ten changes in a burst, a tenth of a second apart: one line, a second after the last.
  // (The server sends the changes of a moment in one notice; these are far enough apart to be
  // several.) A read for an earlier notice would come sooner, and a later one is seen in the
  // time the next change's line takes.
  auto last = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    last = std::chrono::steady_clock::now();
    ASSERT_TRUE(addEvents(local, {"UID:burst-" + std::to_string(i) + "\r\nSUMMARY:Burst " +
                                  std::to_string(i) + "\r\nDTSTART:" + utc(now + 600 * (i + 1)) +
                                  "\r\nDTEND:" + utc(now + 600 * (i + 2)) + "\r\n"}));
  }
  out = watch.waitForLines(start + 2, 15s);
  ASSERT_EQ(out.size(), start + 2);
  EXPECT_GE(watch.arrivals()[start + 1] - last, 900ms);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(hasEvent(out.back(), "Burst " + std::to_string(i))) << i;
  const size_t settled = out.size();

  // A calendar disabled: a line without its events, a second after the notice.
  const auto disabled = std::chrono::steady_clock::now();
  ASSERT_TRUE(server->setEnabled(team, false));
  // Waited for far longer than allowed, so that a failure tells a late line from none.
  out = watch.waitForLines(settled + 1, 60s);
  ASSERT_EQ(out.size(), settled + 1) << "no line in 60 s";
  EXPECT_GE(watch.arrivals()[settled] - disabled, 900ms);
  EXPECT_LT(watch.arrivals()[settled] - disabled, 15s);
  EXPECT_EQ(out.back()["type"], "events");
  EXPECT_FALSE(hasEvent(out.back(), "Team sync"));
  EXPECT_TRUE(hasEvent(out.back(), "Added"));

  // A calendar added: a line, and its events are watched from then on.
  const std::string later = server->addCalendar("Later", "#aa00aa");
  ASSERT_FALSE(later.empty());
  out = watch.waitForLines(settled + 2, 15s);
  ASSERT_EQ(out.size(), settled + 2);
  out = untilViewsHear(watch, *server, later, now);
  ASSERT_FALSE(out.empty()) << "no change in the new calendar heard in 30 s";
  EXPECT_TRUE(hasCalendar(out.back(), "Later")) << out.back().dump();

  EXPECT_EQ(watch.close(), 0);
}

TEST_F(CalendarServerTest, WatchHearsCalendarsWhenItsFirstQueryOpensTheRegistryFirst) {
  // A build whose watcher starts late while the first query holds the registry: the order
  // of threads that a loaded machine sometimes gives.
  const std::string team = server->addCalendar("Team", "#00aa00");
  ASSERT_FALSE(team.empty());
  const std::time_t now = std::time(nullptr);
  ASSERT_TRUE(addEvents(team, {"UID:team-1\r\nSUMMARY:Team sync\r\nDTSTART:" + utc(now + 7200) +
                               "\r\nDTEND:" + utc(now + 9000) + "\r\n"}));
  WatchProcess watch(server->environment(), server->home().root() / "watch.out",
                     program("seams/kavri-calendar"));
  std::vector<json> out = watch.waitForLines(2, 30s);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(hasEvent(out[1], "Team sync")) << out[1].dump();
  // The registry's notices are heard once a new name of the calendar is: the views may be
  // live before that.
  std::string name;
  out = untilHeard(
      watch,
      [&](int k) {
        name = "Team " + std::to_string(k);
        return server->rename(team, name);
      },
      [&](const json& line) { return hasCalendar(line, name); });
  ASSERT_FALSE(out.empty()) << "no new name of the calendar heard in 30 s";
  const size_t start = out.size();

  ASSERT_TRUE(server->setEnabled(team, false));
  out = watch.waitForLines(start + 1, 20s);
  ASSERT_EQ(out.size(), start + 1) << "the disabled calendar went unheard";
  EXPECT_FALSE(hasEvent(out.back(), "Team sync"));
  ASSERT_TRUE(server->setEnabled(team, true));
  out = watch.waitForLines(start + 2, 20s);
  ASSERT_EQ(out.size(), start + 2) << "the enabled calendar went unheard";
  EXPECT_TRUE(hasEvent(out.back(), "Team sync"));
  EXPECT_EQ(watch.close(), 0);
}

// Seconds of a UTC date and time.
long long utcAt(int year, int month, int day, int hour = 0, int minute = 0) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  return static_cast<long long>(::timegm(&parts));
}

// Events whose times the server itself reads as UTC (dates, floating times, a zone it has no
// definition of), each queried in narrow ranges around its own start and end, in zones east
// and west of UTC: every range that overlaps an instance has it, no other range does.
TEST_F(CalendarServerTest, EveryInstanceThatOverlapsARangeIsInItInEveryZone) {
  const std::string times = server->addCalendar("Times", "#123456");
  ASSERT_FALSE(times.empty());
  const std::vector<std::string> events = {
      vevent("UID:day-1\r\nSUMMARY:Day\r\nDTSTART;VALUE=DATE:20270630\r\nDTEND;VALUE=DATE:20270701\r\n"),
      vevent("UID:floating-1\r\nSUMMARY:Floating\r\nDTSTART:20270701T120000\r\nDTEND:20270701T130000\r\n"),
      // Zones named without their definition in the calendar.
      vevent("UID:berlin-1\r\nSUMMARY:Berlin\r\nDTSTART;TZID=Europe/Berlin:20270702T120000\r\n"
             "DTEND;TZID=Europe/Berlin:20270702T130000\r\n"),
      vevent("UID:vancouver-1\r\nSUMMARY:Vancouver\r\nDTSTART;TZID=America/Vancouver:20270703T090000\r\n"
             "DTEND;TZID=America/Vancouver:20270703T100000\r\n"),
      vevent("UID:windows-1\r\nSUMMARY:Windows\r\nDTSTART;TZID=W. Europe Standard Time:20270704T120000\r\n"
             "DTEND;TZID=W. Europe Standard Time:20270704T130000\r\n"),
      // Weekly all day from 5 July, the instance of 12 July moved to 14 July.
      vevent("UID:weekly-day\r\nSUMMARY:Weekly day\r\nDTSTART;VALUE=DATE:20270705\r\n"
             "DTEND;VALUE=DATE:20270706\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n"),
  };
  // A zone under its Windows name, defined as invitations from Exchange define it.
  ASSERT_TRUE(server->addZoneDefinition(times,
                                        "BEGIN:VTIMEZONE\r\nTZID:W. Europe Standard Time\r\n"
                                        "BEGIN:STANDARD\r\nDTSTART:16010101T030000\r\n"
                                        "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
                                        "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\n"
                                        "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\n"
                                        "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
                                        "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\n"
                                        "END:VTIMEZONE\r\n"));
  ASSERT_TRUE(server->addEvents(times, events));
  ASSERT_TRUE(server->modifyInstance(times, vevent("UID:weekly-day\r\nSUMMARY:Weekly day (moved)\r\n"
                                                   "RECURRENCE-ID;VALUE=DATE:20270712\r\n"
                                                   "DTSTART;VALUE=DATE:20270714\r\n"
                                                   "DTEND;VALUE=DATE:20270715\r\n")));
  // Each zone with its offset from UTC in July, in hours.
  const std::vector<std::pair<std::string, int>> zones = {
      {"America/Vancouver", -7}, {"Pacific/Honolulu", -10}, {"Europe/Berlin", 2}, {"Pacific/Kiritimati", 14}};
  for (const auto& [zone, hours] : zones) {
    const long long local = -3600LL * hours;  // from a local wall time to UTC
    struct Instance {
      std::string id;
      long long start, end;
    };
    const std::vector<Instance> instances = {
        {"day-1", utcAt(2027, 6, 30) + local, utcAt(2027, 7, 1) + local},
        {"floating-1", utcAt(2027, 7, 1, 12) + local, utcAt(2027, 7, 1, 13) + local},
        {"berlin-1", utcAt(2027, 7, 2, 10), utcAt(2027, 7, 2, 11)},
        {"vancouver-1", utcAt(2027, 7, 3, 16), utcAt(2027, 7, 3, 17)},
        {"windows-1", utcAt(2027, 7, 4, 10), utcAt(2027, 7, 4, 11)},
        {"weekly-day/20270705", utcAt(2027, 7, 5) + local, utcAt(2027, 7, 6) + local},
        {"weekly-day/20270712", utcAt(2027, 7, 14) + local, utcAt(2027, 7, 15) + local},
    };
    testing_support::Environment environment = server->environment();
    environment.set("TZ", zone);
    const auto query = [&](long long from, long long to) {
      char fromText[32], toText[32];
      std::tm parts{};
      const std::time_t fromTime = from, toTime = to;
      std::strftime(fromText, sizeof fromText, "%Y-%m-%dT%H:%M:%SZ", ::gmtime_r(&fromTime, &parts));
      std::strftime(toText, sizeof toText, "%Y-%m-%dT%H:%M:%SZ", ::gmtime_r(&toTime, &parts));
      const RunResult r = calendar({"events", "--from", fromText, "--to", toText}, environment);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      const std::vector<json> out = lines(r.out);
      std::map<std::string, std::pair<long long, long long>> found;
      if (out.size() == 1) {
        for (const json& event : out[0]["events"])
          found[event["id"].get<std::string>()] = {event["start"].get<long long>() / 1000,
                                                   event["end"].get<long long>() / 1000};
      }
      return found;
    };
    for (const Instance& instance : instances) {
      SCOPED_TRACE(zone + ": " + instance.id);
      const long long middle = (instance.start + instance.end) / 2;
      // Ranges that overlap the instance: a few minutes inside it, over its start, over its end.
      for (const auto& [from, to] :
           std::vector<std::pair<long long, long long>>{{middle - 300, middle + 300},
                                                        {instance.start - 600, instance.start + 60},
                                                        {instance.end - 60, instance.end + 600}}) {
        const auto found = query(from, to);
        const auto it = found.find(instance.id);
        if (it == found.end()) {
          std::string ids;
          for (const auto& [id, span] : found)
            ids += " " + id + "@" + std::to_string(span.first) + ".." + std::to_string(span.second);
          ADD_FAILURE() << "missing in " << from << ".." << to << "; found:" << ids;
          continue;
        }
        EXPECT_EQ(it->second, std::make_pair(instance.start, instance.end));
      }
      // Ranges that only touch it.
      for (const auto& [from, to] : std::vector<std::pair<long long, long long>>{
               {instance.end, instance.end + 600}, {instance.start - 600, instance.start}}) {
        EXPECT_EQ(query(from, to).count(instance.id), 0u) << "reported in " << from << ".." << to;
      }
    }
  }
}

// watch's window is a range like any other: in a zone far from UTC, the local day's all-day
// event and a floating meeting soon are in it, and a change to them is heard.
TEST_F(CalendarServerTest, WatchSeesTheLocalDayInAZoneFarFromUtc) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  // A zone whose local date is not UTC's at this hour, so that reading dates and floating
  // times as UTC would put them a day away.
  const bool west = parts.tm_hour < 10;
  const std::string zone = west ? "Pacific/Honolulu" : "Pacific/Kiritimati";
  const std::time_t local = now + (west ? -10 : 14) * 3600;
  const auto text = [](std::time_t at, const char* format) {
    char buffer[32];
    std::tm fields{};
    std::strftime(buffer, sizeof buffer, format, ::gmtime_r(&at, &fields));
    return std::string(buffer);
  };
  const std::string personal = server->localCalendar();
  ASSERT_TRUE(
      addEvents(personal, {"UID:today-1\r\nSUMMARY:Today\r\nDTSTART;VALUE=DATE:" + text(local, "%Y%m%d") +
                           "\r\nDTEND;VALUE=DATE:" + text(local + 86400, "%Y%m%d") + "\r\n"}));
  testing_support::Environment environment = server->environment();
  environment.set("TZ", zone);
  WatchProcess watch(environment, server->home().root() / "watch.out", program("kavri-calendar"),
                     {"--back-minutes", "0", "--ahead-hours", "0.5"});
  std::vector<json> out = watch.waitForLines(2, 30s);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(hasEvent(out[1], "Today")) << zone << ": " << out[1].dump();
  out = untilViewsHear(watch, *server, personal, now);
  ASSERT_FALSE(out.empty()) << zone << ": no change heard in 30 s";
  const size_t before = out.size();
  ASSERT_TRUE(
      addEvents(personal, {"UID:soon-1\r\nSUMMARY:Soon\r\nDTSTART:" + text(local + 600, "%Y%m%dT%H%M%S") +
                           "\r\nDTEND:" + text(local + 2400, "%Y%m%dT%H%M%S") + "\r\n"}));
  out = watch.waitForLines(before + 1, 15s);
  ASSERT_EQ(out.size(), before + 1) << zone << ": the new event went unheard";
  EXPECT_TRUE(hasEvent(out.back(), "Soon")) << zone << ": " << out.back().dump();
  EXPECT_TRUE(hasEvent(out.back(), "Today")) << zone << ": " << out.back().dump();
  EXPECT_EQ(watch.close(), 0);
}

}  // namespace
