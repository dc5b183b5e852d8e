#include "testing/environment.h"

#include <cstdlib>
#include <fstream>

namespace testing_support {

Environment Environment::isolated() {
  Environment environment;
  // Taken over so that the tools and the sanitizer builds behave as the test run asks.
  for (const char* name :
       {"PATH", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "KAVRI_BIN", "KAVRI_SOURCE"}) {
    if (const char* value = std::getenv(name)) environment.set(name, value);
  }
  if (!environment.get("PATH")) environment.set("PATH", "/usr/local/bin:/usr/bin:/bin");
  // Explicit dead ends rather than unset variables: unset, the libraries fall back to the
  // user's default places (the runtime folder's bus and sound sockets, X11 autolaunch).
  environment.set("HOME", "/nonexistent/kavri-test-home");
  environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kavri-test-bus");
  environment.set("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/kavri-test-a11y-bus");
  environment.set("PULSE_SERVER", "unix:/nonexistent/kavri-test-pulse");
  environment.set("XDG_RUNTIME_DIR", "/nonexistent/kavri-test-runtime");
  environment.set("GSETTINGS_BACKEND", "memory");
  return environment;
}

Environment& Environment::set(std::string_view name, std::string_view value) {
  variables_.insert_or_assign(std::string(name), std::string(value));
  return *this;
}

Environment& Environment::set(std::string_view entry) {
  const size_t equals = entry.find('=');
  if (equals == std::string_view::npos) return unset(entry);
  return set(entry.substr(0, equals), entry.substr(equals + 1));
}

Environment& Environment::unset(std::string_view name) {
  if (auto found = variables_.find(name); found != variables_.end()) variables_.erase(found);
  return *this;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  auto found = variables_.find(name);
  if (found == variables_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> entries;
  entries.reserve(variables_.size());
  for (const auto& [name, value] : variables_) entries.push_back(name + "=" + value);
  return entries;
}

void Environment::applyToThisProcess() const {
  ::clearenv();
  for (const auto& [name, value] : variables_) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace testing_support

namespace testing_support {

std::optional<std::string> runSetting(std::string_view name) {
  // What the process was started with stays in /proc whatever becomes of its environment.
  static const Environment started = [] {
    Environment environment;
    std::ifstream file("/proc/self/environ", std::ios::binary);
    for (std::string entry; std::getline(file, entry, '\0');)
      if (entry.find('=') != std::string::npos) environment.set(entry);
    return environment;
  }();
  return started.get(name);
}

void isolateThisProcess() {
  Environment::isolated().applyToThisProcess();
}

bool missingServicesSkip() {
  return runSetting("KAVRI_ALLOW_SKIP") == "1" && runSetting("CI") != "true";
}

}  // namespace testing_support
