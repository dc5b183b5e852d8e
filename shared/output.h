#pragma once
// The event writer of voxtrail and its time stamps.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace voxtrail {

// Compact JSON with sorted keys and every "/" escaped; absent when it cannot be serialised.
std::optional<std::string> serialise(const nlohmann::json& value);

// Writes `object` as one line of compact JSON ("/" escaped as "\/") and flushes.
// When the object cannot be serialised (for instance invalid UTF-8), writes nothing
// and returns false. Also false when the line could not be written out.
bool emit(const nlohmann::json& object, std::FILE* out = stdout);

// Keeps descriptors 0, 1 and 2 taken: one that was closed at start is given /dev/null opened
// for reading only, so that no file the program opens later takes its number (events would
// go into it) and a write to it fails as a write to a closed stream does.
void holdStandardDescriptors();

// Milliseconds since 1970-01-01 00:00 UTC, fractions cut toward zero.
int64_t milliseconds(std::chrono::system_clock::time_point moment = std::chrono::system_clock::now());

}  // namespace voxtrail
