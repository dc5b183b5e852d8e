#pragma once
// Environments built for tests. A program a test starts sees only what the test gave it:
// nothing of the desktop session the test command was started from (its bus, display, sound
// server, keyring or home), so no test can read or change the user's own data.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class Environment {
 public:
  // The base of every test environment: only PATH and the build's own settings (sanitizer
  // options, the test binaries' folders) are taken over; the home and every session service
  // point at places where nothing answers.
  static Environment isolated();

  // Sets or replaces a variable; an entry "NAME=value" replaces NAME.
  Environment& set(std::string_view name, std::string_view value);
  Environment& set(std::string_view entry);
  Environment& unset(std::string_view name);
  std::optional<std::string> get(std::string_view name) const;

  // "NAME=value" entries, sorted by name, each name once.
  std::vector<std::string> entries() const;

  // Makes this the whole environment of the calling process (for tests whose own process
  // talks to a private service through a library). Call before any thread starts.
  void applyToThisProcess() const;

 private:
  std::map<std::string, std::string, std::less<>> variables_;
};

// A setting of the test run as the test command gave it (KAVRI_CHROMIUM, KAVRI_ALLOW_SKIP, CI),
// read from the environment this process was started with: neither isolating the process nor
// a test that makes a private environment its own loses it.
std::optional<std::string> runSetting(std::string_view name);

// Makes `Environment::isolated()` the whole environment of this process, so that a library call
// of a test that builds no environment of its own reaches no session: not the bus, display,
// sound server, keyring, home or settings of the user who started the tests. The first thing a
// test or benchmark main does, before any thread starts.
void isolateThisProcess();

// Whether a test may skip because a service it needs is not installed here: only where the one
// running the tests asks for it (KAVRI_ALLOW_SKIP=1, on a developer's machine that lacks a
// service), and never in CI (CI=true), where every service is installed.
bool missingServicesSkip();

}  // namespace testing_support
