#pragma once
// The output writer: one compact JSON object per line on standard output.

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace calendar {

// Where output objects go; standard output in the program, a list in tests.
using Emit = std::function<void(const nlohmann::json&)>;

// Compact JSON with "/" left as it is; nothing when the object holds text that is not UTF-8.
std::optional<std::string> serialise(const nlohmann::json& object);

// Writes one object and a line feed to `out` and flushes it; writes nothing when the object
// cannot be serialised.
void emitTo(std::FILE* out, const nlohmann::json& object);
void emit(const nlohmann::json& object);

// Writes {"type":"error","message":message} and gives the exit status `code`.
int fail(const std::string& message, int code = 1);

// Written on standard error when the output lines cannot reach the host.
inline constexpr const char* outputMessage = "kavri-calendar: cannot write standard output\n";

// Whether something written to standard output did not reach it (flushing first).
bool outputLost();

// Keeps descriptors 0, 1 and 2 taken: one that was closed at start is given /dev/null opened
// for reading only, so that nothing opened later takes its number and a write to it fails as
// a write to a closed stream does.
void holdStandardDescriptors();

}  // namespace calendar
