#pragma once
// The parse command: meeting links and e-mail addresses of event data given on standard input.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace calendar {

extern const char* const kParseError;

// The link objects of a JSON array of event objects, or nothing when `input` is not one.
std::optional<nlohmann::json> parsedEvents(std::string_view input);

// Reads standard input whole and answers it; gives the exit status.
int parseCommand();

}  // namespace calendar
