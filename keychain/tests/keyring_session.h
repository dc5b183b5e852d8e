#pragma once
// A private keyring for end-to-end tests: a private D-Bus session with a temporary home, and in
// it gnome-keyring-daemon with only its secrets component, unlocked with a test password. The
// test process and every program the tests start use only that session; nothing reaches the
// user's own keyring.

#include <optional>
#include <string>

#include "testing/process.h"

namespace keychain::e2e {

// Why the keyring could not be started (with its log); absent when it runs.
const std::optional<std::string>& keyringUnavailable();
// Whether that is because the session bus or gnome-keyring is not installed.
bool keyringMissing();

// Run options whose environment is the private session's.
testing_support::RunOptions inSession();

}  // namespace keychain::e2e
