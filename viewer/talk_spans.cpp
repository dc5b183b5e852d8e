#include "viewer/talk_spans.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace voxtrail::viewer {
namespace {

using nlohmann::json;

// A UTC time as ISO 8601 with milliseconds: 2025-12-20T12:33:20.250Z.
std::string isoTime(int64_t ms) {
  const int64_t days = (ms >= 0 ? ms : ms - 86399999) / 86400000;
  const int64_t rest = ms - days * 86400000;
  // Days since 1970 to a civil date (proleptic Gregorian).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[80];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                static_cast<long long>(rest / 3600000), static_cast<long long>(rest / 60000 % 60),
                static_cast<long long>(rest / 1000 % 60), static_cast<long long>(rest % 1000));
  return text;
}

// A name as one quoted field. A spreadsheet takes a cell that begins with = + - @ (or a tab
// or carriage return, which some strip first) as a formula: such a name starts with an
// apostrophe, which shows it as text.
std::string csvField(const std::string& name) {
  std::string out = "\"";
  if (!name.empty() && std::strchr("=+-@\t\r", name.front())) out += '\'';
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

void TalkSpans::follow(const std::string& line) {
  if (line.find("\"speaker\"") == std::string::npos) return;
  const json event = json::parse(line, nullptr, false);
  if (!event.is_object() || event.value("type", json()) != "speaker") return;
  const json at = event.value("at", json());
  if (!at.is_number_integer()) return;
  const int64_t when = at.get<int64_t>();
  if (talking_) talks_.back().end = std::max(talks_.back().start, when);
  talking_ = false;
  const json name = event.value("name", json());
  if (name.is_string()) {
    talks_.push_back(Talk{name.get<std::string>(), when, when});
    talking_ = true;
  }
}

void TalkSpans::finish() {
  if (talking_) talks_.back().end = std::max(talks_.back().start, lastAt_);
  talking_ = false;
}

int64_t TalkSpans::talked(const std::string& name) const {
  int64_t sum = 0;
  for (const Talk& talk : talks_)
    if (talk.name == name) sum += talk.end - talk.start;
  return sum;
}

int64_t TalkSpans::total() const {
  int64_t sum = 0;
  for (const Talk& talk : talks_) sum += talk.end - talk.start;
  return sum;
}

std::string talkCsv(const std::vector<Talk>& talks) {
  std::string out = "name,start,end,seconds\r\n";
  for (const Talk& talk : talks) {
    const int64_t ms = talk.end - talk.start;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    out += csvField(talk.name) + "," + isoTime(talk.start) + "," + isoTime(talk.end) + "," + seconds + "\r\n";
  }
  return out;
}

}  // namespace voxtrail::viewer
