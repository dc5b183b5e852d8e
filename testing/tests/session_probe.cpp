// Run by the isolation test, not by ctest: a test that builds no environment of its own and
// uses the libraries as they come, reporting what it reached. Built twice, with the tests' own
// main and with GoogleTest's plain one, so that the isolation test shows both what the main
// keeps from the session and that it would be reached without it.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/accessibility.h"
#include "testing/desktop.h"

namespace {

TEST(SessionProbe, ReachesWhatItsEnvironmentNames) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  std::printf("session bus: %s\n", bus ? "connected" : "none");
  if (bus) g_object_unref(bus);
  g_clear_error(&error);
  // The permissions probe's own question, which asks the session bus for the accessibility bus.
  std::printf("accessibility trusted: %s\n", platform::systemAccessibility()->isTrusted() ? "yes" : "no");
  const std::filesystem::path marker = std::filesystem::path(g_get_home_dir()) / "marker";
  std::printf("home marker: %s\n", std::filesystem::exists(marker) ? "found" : "none");
}

// The browser the test command chose, still known once a test made a private home's environment
// the process's own (as the tests that talk to a browser through a library do).
TEST(SessionProbe, TheChosenBrowserOutlivesAPrivateEnvironment) {
  testing_support::PrivateHome home;
  home.environment().applyToThisProcess();
  std::printf("chromium: %s\n", testing_support::chromiumProgram().c_str());
}

}  // namespace
