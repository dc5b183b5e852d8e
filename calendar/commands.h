#pragma once
// The command line of kavri-calendar.

#include <optional>
#include <string>
#include <vector>

#include "calendar/loop.h"
#include "platform/calendar_store.h"

namespace calendar {

extern const char* const usage;

// The argument after the first one equal to `name`, if any.
std::optional<std::string> option(const std::vector<std::string>& arguments, const std::string& name);

// A whole text read as a number by strtod; nothing when any of it is not part of the number.
std::optional<double> number(const std::string& text);

// Asks for full access and turns `loop` until the answer has arrived.
void requestAccess(platform::CalendarService& service, MainLoop& loop);

// Runs the command of `arguments` (argument 0 being the program) and gives the exit status;
// "watch" does not return.
int run(const std::vector<std::string>& arguments, platform::CalendarService& service);

}  // namespace calendar
