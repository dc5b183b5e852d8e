#pragma once
// The parse command: meeting links and e-mail addresses of event data given on standard input.

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace simdjson::dom {
class object;
}

namespace calendar {

extern const char* const parseError;

// The link object of one event object.
nlohmann::json linkObject(const simdjson::dom::object& event);

// Where the answer goes, piece by piece.
using WriteText = std::function<void(std::string_view)>;

// Answers `input`, a JSON array of event objects: writes the parsed line through `write`, byte
// for byte as the output writer writes that object, with its line feed. An input that is not
// such an array gives false and nothing written. The whole input is judged before the first
// byte goes out, and the answer is written as it is made, one event at a time, so that memory
// stays within the input and one event. `padded`: simdjson's padding is readable after
// `input`, which then is read in place.
bool writeParsed(std::string_view input, bool padded, const WriteText& write);

// Reads standard input whole and answers it; gives the exit status.
int parseCommand();

}  // namespace calendar
