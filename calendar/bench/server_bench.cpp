// kavri-calendar against a private Evolution Data Server, each figure a ratio against a
// baseline measured in the same run:
//   events over a range of 1,000 instances in one calendar, against the client library's
//   bare query of the same range (bench_calendar_bare_query), run in alternation;
//   status, against /bin/true plus one bus round trip to the registry;
//   an idle watch's processor time over a minute (user + system time from /proc);
//   a watch's processor time, and the lines it writes, while one event changes 1,000 times a
//   second for half a minute.
// usage: bench_calendar_server [runs] [idle seconds] [storm seconds]

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "calendar/bench/bench_support.h"
#include "testing/calendar_server.h"
#include "testing/environment.h"

namespace {

std::string stamp(std::time_t at) {
  char text[32];
  std::tm parts{};
  ::gmtime_r(&at, &parts);
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// utime + stime of a process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    if (i == 15) break;
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::isolateThisProcess();  // as the tests are run: no session of the user's is reached
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const int stormSeconds = argc > 3 ? std::atoi(argv[3]) : 30;
  const std::string program = calendar_bench::calendarProgram(0, argv);
  const std::string bare = program.substr(0, program.rfind('/') + 1) + "bench_calendar_bare_query";

  testing_support::CalendarServer server("UTC");
  if (server.unavailable()) {
    std::fprintf(stderr, "no calendar server: %s\n", server.unavailable()->c_str());
    return 1;
  }
  // Every program runs in the private server's session, never the caller's.
  const std::vector<std::string> environment = server.environment().entries();
  const std::string calendar = server.addCalendar("Bench", "#336699");
  // 1,000 instances in May 2027: 500 single events and 10 daily events of 50 instances each.
  const std::time_t may = 1809129600;  // 2027-05-01T00:00:00Z
  std::vector<std::string> events;
  for (int i = 0; i < 500; ++i) {
    const std::time_t start = may + 3600 * (i % 700) + 60 * i;
    events.push_back("BEGIN:VEVENT\r\nUID:single-" + std::to_string(i) + "\r\nSUMMARY:Meeting " +
                     std::to_string(i) +
                     "\r\nDESCRIPTION:Join https://meet.google.com/abc-defg-hij\r\nDTSTART:" + stamp(start) +
                     "\r\nDTEND:" + stamp(start + 1800) +
                     "\r\nATTENDEE;CN=A;PARTSTAT=ACCEPTED:mailto:a@example.com\r\nEND:VEVENT\r\n");
  }
  for (int i = 0; i < 10; ++i) {
    const std::time_t start = may + 600 * i;
    events.push_back("BEGIN:VEVENT\r\nUID:daily-" + std::to_string(i) + "\r\nSUMMARY:Daily " +
                     std::to_string(i) + "\r\nDTSTART:" + stamp(start) + "\r\nDTEND:" + stamp(start + 900) +
                     "\r\nRRULE:FREQ=DAILY;COUNT=50\r\nEND:VEVENT\r\n");
  }
  if (calendar.empty() || !server.addEvents(calendar, events)) {
    std::fprintf(stderr, "cannot make the events\n");
    return 1;
  }
  // Only the bench calendar: the built-in ones hold nothing but cost a connection each.
  for (const char* builtin : {"system-calendar", "contacts-calendar-source", "birthdays"})
    server.setEnabled(builtin, false);

  const std::string from = std::to_string(may), to = std::to_string(may + 62 * 86400);
  const std::vector<std::string> eventsCommand = {
      program, "events", "--from", "2027-05-01T00:00:00Z", "--to", "2027-07-02T00:00:00Z"};
  const std::vector<std::string> bareCommand = {bare, calendar, from, to};
  const std::vector<std::string> statusCommand = {program, "status"};
  const std::vector<std::string> trueCommand = {"/bin/true"};

  // One bus round trip, as the status check makes it.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::vector<double> trips;
  for (int i = 0; i < 200 && bus; ++i) {
    const auto start = std::chrono::steady_clock::now();
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.gnome.evolution.dataserver.Sources5",
                                                  "/org/gnome/evolution/dataserver/SourceManager",
                                                  "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    trips.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (reply) g_variant_unref(reply);
  }

  const std::string input = "/dev/null";
  // The range holds what it should, as both see it.
  {
    const std::string out = server.home().root().string() + "/events.json";
    std::string command;
    for (const std::string& a : eventsCommand) command += "'" + a + "' ";
    if (std::system((command + "> '" + out + "'").c_str()) != 0) return 1;
    std::ifstream file(out);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t instances = 0;
    for (size_t at = text.find("\"myStatus\""); at != std::string::npos;
         at = text.find("\"myStatus\"", at + 1))
      ++instances;
    std::printf("events reports %zu instances\n", instances);
    std::fflush(stdout);
    std::printf("the bare query expands ");
    std::fflush(stdout);
    if (std::system(("'" + bare + "' " + calendar + " " + from + " " + to).c_str()) != 0) return 1;
  }
  calendar_bench::timeRun(eventsCommand, input, environment);  // the backend opens its calendar once
  calendar_bench::timeRun(bareCommand, input, environment);
  std::vector<double> eventsTimes, bareTimes, statusTimes, trueTimes;
  for (int i = 0; i < runs; ++i) {
    eventsTimes.push_back(calendar_bench::timeRun(eventsCommand, input, environment));
    bareTimes.push_back(calendar_bench::timeRun(bareCommand, input, environment));
  }
  for (int i = 0; i < runs * 10; ++i) {
    statusTimes.push_back(calendar_bench::timeRun(statusCommand, input, environment));
    trueTimes.push_back(calendar_bench::timeRun(trueCommand, input, environment));
  }
  const double e = median(eventsTimes), b = median(bareTimes), s = median(statusTimes), t = median(trueTimes),
               r = trips.empty() ? 0 : median(trips);
  std::printf("events over 1,000 instances: %8.1f ms, bare library query %8.1f ms: %.2fx (goal 1.5x)\n",
              e * 1e3, b * 1e3, e / b);
  std::printf("status: %8.2f ms, /bin/true %.2f ms + one round trip %.3f ms: %.2fx (goal 3x)\n", s * 1e3,
              t * 1e3, r * 1e3, s / (t + r));

  // The same range beside 200 weekly events of the year before, each with a moved instance:
  // the server gives every recurring event, wherever its instances lie, and each is expanded.
  {
    const std::time_t before = may - 365 * 86400;
    std::vector<std::string> past;
    for (int i = 0; i < 200; ++i)
      past.push_back("BEGIN:VEVENT\r\nUID:past-" + std::to_string(i) + "\r\nSUMMARY:Past " +
                     std::to_string(i) + "\r\nDTSTART:" + stamp(before + 600 * i) + "\r\nDTEND:" +
                     stamp(before + 600 * i + 1800) + "\r\nRRULE:FREQ=WEEKLY;COUNT=20\r\nEND:VEVENT\r\n");
    if (!server.addEvents(calendar, past)) return 1;
    for (int i = 0; i < 200; ++i) {
      server.modifyInstance(
          calendar, "BEGIN:VEVENT\r\nUID:past-" + std::to_string(i) +
                        "\r\nSUMMARY:Past (moved)\r\nRECURRENCE-ID:" + stamp(before + 600 * i + 7 * 86400) +
                        "\r\nDTSTART:" + stamp(before + 600 * i + 8 * 86400) +
                        "\r\nDTEND:" + stamp(before + 600 * i + 8 * 86400 + 1800) + "\r\nEND:VEVENT\r\n");
    }
    calendar_bench::timeRun(eventsCommand, input, environment);
    std::vector<double> withPast, bareWithPast;
    for (int i = 0; i < runs; ++i) {
      withPast.push_back(calendar_bench::timeRun(eventsCommand, input, environment));
      bareWithPast.push_back(calendar_bench::timeRun(bareCommand, input, environment));
    }
    const double ep = median(withPast), bp = median(bareWithPast);
    std::printf(
        "events beside 200 recurring events of last year: %8.1f ms, bare library query %8.1f ms: %.2fx\n",
        ep * 1e3, bp * 1e3, ep / bp);
  }

  // A watch as the host runs it: standard input a pipe held open, its lines to `out`.
  struct Watching {
    pid_t pid = 0;
    int input = -1;
  };
  const auto startWatch = [&](const std::string& out) {
    Watching watching;
    int in[2];
    if (::pipe(in) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> watchArgs = {program, "watch"};
    std::vector<char*> args;
    for (auto& a : watchArgs) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> entries = environment;
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&watching.pid, program.c_str(), &actions, nullptr, args.data(), envp.data()) != 0)
      std::exit(1);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    watching.input = in[1];
    return watching;
  };
  const auto stopWatch = [](Watching& watching) {
    ::close(watching.input);
    int status = 0;
    ::waitpid(watching.pid, &status, 0);
  };
  const auto lineCount = [](const std::string& path) {
    std::ifstream file(path);
    return std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n');
  };

  // Idle watch: after its first report and the live views, a minute of nothing happening.
  {
    Watching watching = startWatch("/dev/null");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double before = cpuSeconds(watching.pid);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double after = cpuSeconds(watching.pid);
    stopWatch(watching);
    std::printf("idle watch: %.3f s of processor time in %d s: %.4f%% of a core (goal under 0.1%%)\n",
                after - before, idleSeconds, 100 * (after - before) / idleSeconds);
  }

  // A storm: 100 events in the watched window, each changed ten times a second (one call
  // changes all of them, as a synchronising account does).
  if (stormSeconds > 0) {
    const std::time_t soon = std::time(nullptr) + 3600;
    const auto stormEvents = [&](int round) {
      std::vector<std::string> vevents;
      for (int i = 0; i < 100; ++i)
        vevents.push_back("BEGIN:VEVENT\r\nUID:storm-" + std::to_string(i) + "\r\nSUMMARY:Storm " +
                          std::to_string(round) + "\r\nDTSTART:" + stamp(soon + 60 * i) +
                          "\r\nDTEND:" + stamp(soon + 60 * i + 1800) + "\r\nEND:VEVENT\r\n");
      return vevents;
    };
    if (!server.addEvents(calendar, stormEvents(0))) return 1;
    const std::string out = server.home().root().string() + "/storm.out";
    Watching watching = startWatch(out);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double before = cpuSeconds(watching.pid);
    const auto quiet = lineCount(out);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(stormSeconds);
    int changes = 0;
    std::vector<double> gaps;  // between lines written during the storm
    auto seen = quiet;
    auto lastLine = start;
    while (std::chrono::steady_clock::now() < end) {
      if (!server.modifyEvents(calendar, stormEvents(changes / 100 + 1))) return 1;
      changes += 100;
      std::this_thread::sleep_until(start + std::chrono::milliseconds(changes));
      {
        const auto now = lineCount(out);
        if (now > seen) {
          const auto at = std::chrono::steady_clock::now();
          gaps.push_back(std::chrono::duration<double>(at - lastLine).count());
          lastLine = at;
          seen = now;
        }
      }
    }
    const double after = cpuSeconds(watching.pid);
    const auto during = lineCount(out) - quiet;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto later = lineCount(out) - quiet - during;
    stopWatch(watching);
    const double longest = gaps.empty() ? stormSeconds : *std::max_element(gaps.begin(), gaps.end());
    std::printf(
        "storm: %d changes in %d s (%.0f a second): watch used %.1f%% of a core, wrote %ld lines during it "
        "(at most %.1f s apart) and %ld after\n",
        changes, stormSeconds, changes / static_cast<double>(stormSeconds),
        100 * (after - before) / stormSeconds, static_cast<long>(during), longest, static_cast<long>(later));
  }
  if (bus) g_object_unref(bus);
  return 0;
}
