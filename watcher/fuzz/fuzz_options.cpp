// The command line: arguments split from the input at NUL bytes, read into settings
// and a mode, checked against what each option scan promises.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "watcher/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  for (const char* name :
       {"--replay", "--snapshot", "--seconds", "--log", "--ignore", "--strategy", "--probe-class"}) {
    const std::optional<std::string> value = voxtrail::option(arguments, name);
    if (value && !voxtrail::flag(arguments, name)) std::abort();
  }
  // "--help" and "--version" count only where no option takes them as its value.
  const voxtrail::Info info = voxtrail::infoRequest(arguments, voxtrail::valuedOptions());
  std::vector<std::string> values;
  for (const std::string_view name : voxtrail::valuedOptions())
    if (auto value = voxtrail::option(arguments, name)) values.push_back(*value);
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (info == voxtrail::Info::none && (a == "--help" || a == "--version") &&
        std::find(values.begin(), values.end(), a) == values.end())
      std::abort();
  }
  if (info == voxtrail::Info::help &&
      std::find(arguments.begin() + 1, arguments.end(), "--help") == arguments.end())
    std::abort();
  if (info == voxtrail::Info::version &&
      std::find(arguments.begin() + 1, arguments.end(), "--version") == arguments.end())
    std::abort();
  const voxtrail::Settings settings = voxtrail::readSettings(arguments);
  if (settings.arguments != arguments) std::abort();
  if (settings.logPath != voxtrail::option(arguments, "--log")) std::abort();
  const voxtrail::Mode mode = voxtrail::chooseMode(settings);
  switch (mode.kind) {
    case voxtrail::Mode::Kind::replay:
      if (voxtrail::option(arguments, "--replay") != mode.path) std::abort();
      break;
    case voxtrail::Mode::Kind::record:
      if (!(mode.seconds >= 0) || voxtrail::option(arguments, "--snapshot") != mode.path) std::abort();
      break;
    case voxtrail::Mode::Kind::badSeconds:
      if (!voxtrail::option(arguments, "--seconds")) std::abort();
      break;
    case voxtrail::Mode::Kind::live:
      if (voxtrail::option(arguments, "--replay") || voxtrail::option(arguments, "--snapshot")) std::abort();
      break;
  }
  return 0;
}
