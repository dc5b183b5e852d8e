#pragma once
// Reading voxtrail's command line: valued options, flags, the "--seconds" number and
// the choice of the one mode the process runs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/settings.h"

namespace voxtrail {

// The argument right after the first one equal to `name` (the program path included),
// whatever it looks like; absent when `name` is missing or is the last argument.
std::optional<std::string> option(const std::vector<std::string>& arguments, std::string_view name);

// Whether any argument equals `name`.
bool flag(const std::vector<std::string>& arguments, std::string_view name);

// A recording length in seconds: the whole text must be a decimal number as strtod reads it
// in the POSIX locale (digits, a sign, a point and an exponent; no white space, no
// hexadecimal form, no "inf" or "nan"), finite and not below zero. Negative zero gives zero.
// Absent when the text is rejected.
std::optional<double> readSeconds(std::string_view text);

inline constexpr double defaultSeconds = 10;
inline constexpr std::string_view secondsMessage =
    "voxtrail: --seconds takes a number of seconds, 0 or more\n";

// The tile-finding strategies that "--strategy" may name.
bool knownStrategy(std::string_view name);
inline constexpr std::string_view strategyMessage =
    "voxtrail: --strategy takes class, layout, labels or repeated\n";

// Written when the events cannot reach standard output; the status is then 1.
inline constexpr std::string_view outputMessage = "voxtrail: cannot write standard output\n";

// What a "--help" or "--version" among the arguments asks for. Either counts only where no
// valued option could take it as its value, so every command line the host passes keeps its
// meaning.
enum class Info { none, help, version };
Info infoRequest(const std::vector<std::string>& arguments, const std::vector<std::string_view>& valued);

// voxtrail's own valued options.
const std::vector<std::string_view>& valuedOptions();

// The version of these programs, as the build names it.
std::string_view version();

inline constexpr std::string_view voxtrailUsage =
    "usage: voxtrail [--log FILE] [--debug] [--ignore NAME] [--strategy S] [--probe-class C] [--prompt]\n"
    "       voxtrail --snapshot FILE [--seconds N] [--log FILE] [--debug]\n"
    "       voxtrail --replay FILE [--log FILE] [--debug] [--ignore NAME] [--strategy S] [--probe-class C]\n"
    "       voxtrail --help | --version\n"
    "Watches Meet calls in Chromium-family browsers and Firefox through the accessibility bus\n"
    "and writes one JSON line per change (\"meet\", \"view\", \"speaker\", \"mic\") until standard input\n"
    "closes.\n"
    "  --replay FILE      run a recording through the same detection, then end\n"
    "  --snapshot FILE    record what is seen into FILE (mode 0600) and write a \"snapshot\" line\n"
    "  --seconds N        length of the recording, 0 or more (default 10)\n"
    "  --log FILE         append the debug log to FILE (created with its folders)\n"
    "  --debug            also write the debug log to standard error\n"
    "  --ignore NAME      the user's own name: that tile is never the speaker\n"
    "  --strategy S       find tiles by strategy S only (class, layout, labels or repeated)\n"
    "  --probe-class C    the class name the speaking marker probe looks for (default kssMZb)\n"
    "  --prompt           switch accessibility on for the session (live mode)\n"
    "Exit status: 0 when the recording or replay is done or standard input closes; 1 when the\n"
    "events cannot be written; 2 for an unusable --seconds, --strategy or path, a file that is not\n"
    "a recording, or recording without accessibility.\n"
    "Needs the accessibility bus (at-spi2-core) and a sound server; see voxtrail(1).\n";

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
