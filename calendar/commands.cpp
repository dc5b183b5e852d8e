#include "calendar/commands.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "calendar/dates.h"
#include "calendar/output.h"
#include "calendar/parse.h"
#include "calendar/records.h"
#include "calendar/watch.h"
#include "shared/stdin_close.h"

namespace calendar {

const char* const usage =
    "usage: kavri-calendar status | request | events --from <ISO 8601> --to <ISO 8601> | watch "
    "[--back-minutes 60] [--ahead-hours 36] | parse";

std::optional<std::string> option(const std::vector<std::string>& arguments, const std::string& name) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == name) {
      if (i + 1 < arguments.size()) return arguments[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<double> number(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

void requestAccess(platform::CalendarService& service, MainLoop& loop) {
  bool done = false;
  std::unique_ptr<platform::CalendarStore> store = service.newStore();
  store->requestFullAccess([&loop, &done](bool, std::optional<std::string> error) {
    if (error) {
      const std::string line = "kavri-calendar: " + *error + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
    loop.post([&done] { done = true; });
  });
  while (!done) loop.runFor(0.1);
}

namespace {

nlohmann::json statusLine(platform::CalendarService& service) {
  return {{"type", "status"}, {"access", currentAccess(service)}};
}

int eventsCommand(const std::vector<std::string>& arguments, platform::CalendarService& service) {
  const std::optional<platform::Instant> from = date(option(arguments, "--from"));
  const std::optional<platform::Instant> to = date(option(arguments, "--to"));
  if (!from || !to || !(*from < *to)) return fail(usage, 2);
  const std::string access = currentAccess(service);
  if (access != "granted") return fail("Calendar access is " + access + ".", 1);
  std::unique_ptr<platform::CalendarStore> store = service.newStore();
  emit({{"type", "events"}, {"events", events(*store, *from, *to)}});
  return 0;
}

// A present value that is not a number counts as -1, which the checks refuse.
double numberOption(const std::vector<std::string>& arguments, const std::string& name, double fallback) {
  const std::optional<std::string> value = option(arguments, name);
  if (!value) return fallback;
  return number(*value).value_or(-1);
}

int watchCommand(const std::vector<std::string>& arguments, platform::CalendarService& service) {
  const double back = numberOption(arguments, "--back-minutes", 60);
  const double ahead = numberOption(arguments, "--ahead-hours", 36);
  if (!std::isfinite(back) || !std::isfinite(ahead) || back < 0 || ahead <= 0) return fail(usage, 2);
  static MainLoop loop(systemClock());
  // Once its lines cannot reach the host there is nobody to watch for: the run ends, at once
  // and without exit handlers, as when the host closes standard input.
  const auto watch =
      std::make_shared<Watch>(back * 60, ahead * 3600, service, loop, [](const nlohmann::json& object) {
        emit(object);
        if (!std::ferror(stdout)) return;
        (void)!::write(STDERR_FILENO, outputMessage, std::strlen(outputMessage));
        ::_exit(1);
      });
  watch->start();
  shared::exitWhenStdinCloses();
  loop.runForever();
}

}  // namespace

static int dispatch(const std::vector<std::string>& arguments, platform::CalendarService& service) {
  const std::string command = arguments.size() > 1 ? arguments[1] : std::string();
  if (command == "status") {
    emit(statusLine(service));
    return 0;
  }
  if (command == "request") {
    MainLoop loop(systemClock());
    requestAccess(service, loop);
    emit(statusLine(service));
    return 0;
  }
  if (command == "events") return eventsCommand(arguments, service);
  if (command == "watch") return watchCommand(arguments, service);
  if (command == "parse") return parseCommand();
  return fail(usage, 2);
}

int run(const std::vector<std::string>& arguments, platform::CalendarService& service) {
  const int status = dispatch(arguments, service);
  // Lines that did not reach the host are a failure, whatever the command made of its work.
  if (!outputLost()) return status;
  std::fputs(outputMessage, stderr);
  return status == 0 ? 1 : status;
}

}  // namespace calendar
