// Parse throughput: `kavri-calendar parse` on a generated input of about 50 MB (thousands of
// events with long notes holding links of every service), as MB/s against a bare simdjson
// parse of the same input in this process.
// usage: bench_calendar_parse [path/to/kavri-calendar] [megabytes]

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "calendar/bench/bench_support.h"
#include "testing/environment.h"

namespace {

// Prose with ordinary web links first and the meeting links of every service at the end,
// so that each search has to cross the whole note.
std::string notes(int seed) {
  static const char* words[] = {"agenda",    "review",       "the",     "quarterly", "numbers",
                                "and",       "plan",         "next",    "steps",     "see",
                                "notes",     "from",         "last",    "week",      "caf\u00e9",
                                "\u00fcber", "\u65e5\u672c", "(draft)", "deadline:", "ok."};
  std::string text;
  for (int i = 0; text.size() < 9000; ++i) {
    text += words[(seed + i * 7) % 20];
    text += i % 23 == 0 ? "\n" : " ";
    if (i % 97 == 0) text += "https://docs.example.com/d/" + std::to_string(seed * 1000 + i) + "/edit ";
  }
  text +=
      "\nJoin: https://meet.google.com/abc-defg-hij or https://us02web.zoom.us/j/85123?pwd=x "
      "https://teams.microsoft.com/l/meetup-join/19%3ameeting%40thread.v2/0 https://teams.live.com/meet/93 "
      "https://acme.webex.com/acme/j.php?MTID=m1 https://app.slack.com/huddle/T1/C2";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::isolateThisProcess();  // as the tests are run: no session of the user's is reached
  const std::string program = calendar_bench::calendarProgram(argc, argv);
  const double megabytes = argc > 2 ? std::atof(argv[2]) : 50;
  const std::string path = "/tmp/kavri-calendar-parse-input.json";
  {
    nlohmann::json events = nlohmann::json::array();
    size_t size = 0;
    for (int i = 0; static_cast<double>(size) < megabytes * 1e6; ++i) {
      nlohmann::json e = {{"url", "https://calendar.example.com/event/" + std::to_string(i)},
                          {"location", i % 3 ? "Room " + std::to_string(i % 50)
                                             : "https://zoom.us/my/room" + std::to_string(i)},
                          {"notes", notes(i)},
                          {"participants",
                           {"mailto:ann%20lee@example.com?subject=x", "mailto:bob@example.org",
                            "https://example.com/not-mail"}}};
      size += e.dump().size();
      events.push_back(std::move(e));
    }
    std::ofstream(path) << events.dump();
  }
  const simdjson::padded_string input = simdjson::padded_string::load(path).value();
  const double mb = static_cast<double>(input.size()) / 1e6;

  double bare = 1e9, whole = 1e9;
  simdjson::dom::parser parser;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const simdjson::padded_string again = simdjson::padded_string::load(path).value();
    simdjson::dom::element root;
    if (parser.parse(again).get(root) != simdjson::SUCCESS) return 1;
    bare = std::min(bare, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    whole = std::min(whole, calendar_bench::timeRun({program, "parse"}, path,
                                                    testing_support::Environment::isolated().entries()));
  }
  std::printf("input %.1f MB, best of 5\n", mb);
  std::printf("  bare simdjson parse (file load + DOM)   %8.1f ms  %8.1f MB/s\n", bare * 1e3, mb / bare);
  std::printf("  kavri-calendar parse (whole process)    %8.1f ms  %8.1f MB/s\n", whole * 1e3, mb / whole);
  std::printf("  ratio                                   %8.2fx the bare parse\n", whole / bare);
  std::remove(path.c_str());
  return 0;
}
