#pragma once
// Reading voxtrail's command line: valued options, flags, the "--seconds" number and
// the choice of the one mode the process runs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "watcher/settings.h"

namespace voxtrail {

// The argument right after the first one equal to `name` (the program path included),
// whatever it looks like; absent when `name` is missing or is the last argument.
std::optional<std::string> option(const std::vector<std::string>& arguments, std::string_view name);

// Whether any argument equals `name`.
bool flag(const std::vector<std::string>& arguments, std::string_view name);

// A recording length in seconds: the whole text must be a number as strtod reads it in
// the POSIX locale, with no leading white space, finite and not below zero. Negative
// zero gives zero. Absent when the text is rejected.
std::optional<double> readSeconds(std::string_view text);

inline constexpr double defaultSeconds = 10;
inline constexpr std::string_view secondsMessage =
    "voxtrail: --seconds takes a number of seconds, 0 or more\n";

// The run-time settings of a command line (program path first).
Settings readSettings(std::vector<std::string> arguments);

struct Mode {
  enum class Kind { live, replay, record, badSeconds };
  Kind kind = Kind::live;
  std::string path;    // the file to replay or to record into
  double seconds = 0;  // the recording length
};

// "--replay" wins, then "--snapshot" (with its "--seconds"), else the live loop.
Mode chooseMode(const Settings& settings);

}  // namespace voxtrail
