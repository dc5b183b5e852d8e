#pragma once
// voxtrail-inspect: replays a recording through the same replay and detector as
// `voxtrail --replay` and writes one self-contained page that shows, poll by poll, what the
// detector saw and how it decided.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "watcher/settings.h"

namespace voxtrail::review {

inline constexpr std::string_view usage =
    "usage: voxtrail-inspect RECORDING [--ignore NAME] [--strategy S] [--probe-class C] [-o report.html]\n";

struct Arguments {
  std::string recording;
  std::string output;  // "-o", else the recording's path with ".html" appended
  Settings settings;   // "--ignore", "--strategy" and "--probe-class", read as voxtrail reads them
};

// The arguments (program path first), or absent when they do not name exactly one recording or
// hold an option the inspector does not know. A valued option given last, without its value,
// counts as not given, as in voxtrail.
std::optional<Arguments> readArguments(const std::vector<std::string>& arguments);

// Replays the document in `bytes` and, when it is a snapshot, puts the page into `html` and
// returns 0. Otherwise writes voxtrail's "is not a snapshot" message for `path` to `err`,
// leaves `html` alone and returns 2, as the replay does.
int inspect(const simdjson::padded_string& bytes, const std::string& path, const Settings& settings,
            std::string& html, std::FILE* err);

// The whole program: the page written to the output path and its path named on `err`, status
// 0; or a message on `err` and status 2, with no page written. "--help" alone writes the usage
// to `out`.
int run(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace voxtrail::review
