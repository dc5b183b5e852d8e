#pragma once
// voxtrail-inspect: replays a recording through the same replay and detector as
// `voxtrail --replay` and writes one self-contained page that shows, poll by poll, what the
// detector saw and how it decided.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "shared/settings.h"
#include "viewer/talk_spans.h"

namespace voxtrail::viewer {

inline constexpr std::string_view usage =
    "usage: voxtrail-inspect RECORDING [--ignore NAME] [--strategy S] [--probe-class C] [-o report.html]"
    " [--csv FILE]\n";

// What "--help" writes: the usage and what each option does.
inline constexpr std::string_view help =
    "usage: voxtrail-inspect RECORDING [--ignore NAME] [--strategy S] [--probe-class C] [-o report.html]"
    " [--csv FILE]\n"
    "       voxtrail-inspect --help | --version\n"
    "Replays RECORDING exactly as voxtrail --replay does and writes one self-contained page that\n"
    "shows, poll by poll, what the watcher saw and why it decided, with each participant's\n"
    "speaking time and share of the call's speaking time.\n"
    "  --ignore NAME      the user's own name, as for voxtrail\n"
    "  --strategy S       find tiles by strategy S only, as for voxtrail\n"
    "  --probe-class C    the class name the speaking marker probe looks for (default kssMZb)\n"
    "  -o FILE            write the page to FILE (default RECORDING.html)\n"
    "  --csv FILE         also write one row per speaking span: name,start,end,seconds\n"
    "Names the files written on standard error. Exit status: 0 when written; 2 for a bad command\n"
    "line, a file that is not a recording, or a file that cannot be written. See voxtrail-inspect(1).\n";

struct Arguments {
  std::string recording;
  std::string output;              // "-o", else the recording's path with ".html" appended
  std::optional<std::string> csv;  // "--csv"
  Settings settings;  // "--ignore", "--strategy" and "--probe-class", read as voxtrail reads them
};

// The arguments (program path first), or absent when they do not name exactly one recording or
// hold an option the viewer does not know. A valued option given last, without its value,
// counts as not given, as in voxtrail.
std::optional<Arguments> readArguments(const std::vector<std::string>& arguments);

// Replays the document in `bytes` and, when it is a snapshot, puts the page into `html` and
// returns 0. Otherwise writes voxtrail's "is not a snapshot" message for `path` to `err`,
// leaves `html` alone and returns 2, as the replay does.
// `talks`, when given, receives the speaking spans.
int render(const simdjson::padded_string& bytes, const std::string& path, const Settings& settings,
           std::string& html, std::FILE* err, std::vector<Talk>* talks = nullptr);

// The whole program: the page written to the output path and its path named on `err`, status
// 0; or a message on `err` and status 2, with no page written. "--help" writes the usage and
// "--version" the version to `out`, and nothing else happens.
int run(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace voxtrail::viewer
