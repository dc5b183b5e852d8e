// kavri-calendar: calendar access, events, a watched window of events and meeting links,
// as JSON lines on standard output.

#include <string>
#include <vector>

#include "calendar/commands.h"
#include "calendar/output.h"

int main(int argc, char** argv) {
  calendar::holdStandardDescriptors();
  const std::vector<std::string> arguments(argv, argv + argc);
  return calendar::run(arguments, platform::systemCalendarService());
}
