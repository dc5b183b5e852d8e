#pragma once
// A private keyring for end-to-end tests: the test binary runs itself inside its own D-Bus
// session (dbus-run-session) with a temporary home, and there starts gnome-keyring-daemon with
// only its secrets component, unlocked with a test password. Nothing reaches the user's keyring.

#include <optional>
#include <string>

namespace keychain::e2e {

// Why the keyring could not be started; absent when it runs.
const std::optional<std::string>& keyringUnavailable();

}  // namespace keychain::e2e
