#include "watcher/options.h"

#include <locale.h>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "analysis/names.h"
#include "capture/text.h"

namespace voxtrail {
namespace {

// The POSIX locale, so that the process locale never changes how numbers read.
locale_t posixLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::optional<std::string> option(const std::vector<std::string>& arguments, std::string_view name) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != name) continue;
    if (i + 1 < arguments.size()) return arguments[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

bool flag(const std::vector<std::string>& arguments, std::string_view name) {
  for (const std::string& argument : arguments) {
    if (argument == name) return true;
  }
  return false;
}

std::optional<double> readSeconds(std::string_view text) {
  // strtod would also take leading white space, and "0x10" as sixteen, which nobody means by
  // a number of seconds.
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string_view::npos)
    return std::nullopt;
  const std::string copy(text);  // strtod needs the terminating NUL
  char* end = nullptr;
  const double value = strtod_l(copy.c_str(), &end, posixLocale());
  if (end != copy.c_str() + copy.size()) return std::nullopt;  // also rejects an embedded NUL
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value == 0 ? 0.0 : value;
}

bool knownStrategy(std::string_view name) {
  return name == "class" || name == "layout" || name == "labels" || name == "repeated";
}

Info infoRequest(const std::vector<std::string>& arguments, const std::vector<std::string_view>& valued) {
  // The places of the values `option` gives: the argument after each name's first occurrence.
  std::vector<bool> taken(arguments.size(), false);
  for (const std::string_view name : valued) {
    const auto first = std::find(arguments.begin(), arguments.end(), name);
    if (first != arguments.end() && first + 1 != arguments.end()) taken[first - arguments.begin() + 1] = true;
  }
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (taken[i]) continue;
    if (arguments[i] == "--help") return Info::help;
    if (arguments[i] == "--version") return Info::version;
  }
  return Info::none;
}

const std::vector<std::string_view>& valuedOptions() {
  static const std::vector<std::string_view> names = {"--replay", "--snapshot", "--seconds",    "--log",
                                                      "--ignore", "--strategy", "--probe-class"};
  return names;
}

std::string_view version() {
  return KAVRI_VERSION;
}

Settings readSettings(std::vector<std::string> arguments) {
  Settings settings;
  settings.debug = flag(arguments, "--debug");
  settings.prompt = flag(arguments, "--prompt");
  if (auto probeClass = option(arguments, "--probe-class")) settings.probeClass = std::move(*probeClass);
  settings.logPath = option(arguments, "--log");
  settings.ignore = lowercased(parseName(option(arguments, "--ignore").value_or("")).name);
  settings.only = option(arguments, "--strategy");
  settings.arguments = std::move(arguments);
  return settings;
}

Mode chooseMode(const Settings& settings) {
  if (auto path = option(settings.arguments, "--replay")) return {Mode::Kind::replay, std::move(*path), 0};
  auto path = option(settings.arguments, "--snapshot");
  if (!path) return {};
  const std::optional<std::string> text = option(settings.arguments, "--seconds");
  const std::optional<double> seconds = text ? readSeconds(*text) : defaultSeconds;
  if (!seconds) return {Mode::Kind::badSeconds, std::move(*path), 0};
  return {Mode::Kind::record, std::move(*path), *seconds};
}

}  // namespace voxtrail
