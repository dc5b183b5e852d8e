#include "keychain/tests/keyring_session.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <memory>
#include <thread>

#include "testing/desktop.h"
#include "testing/process.h"
#include "testing/service.h"
#include "testing/wait_until.h"

namespace keychain::e2e {
namespace {

std::optional<std::string> unavailable;
bool missing = false;
testing_support::PrivateHome* sessionHome = nullptr;

// Whether the secrets name has an owner, asked without activating one: a libsecret call before
// the daemon holds the name would have the bus start a second, locked keyring, and the test's
// own daemon would then give up ("another secret service is running").
bool secretsNameOwned() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

// Starts the daemon in the session and waits until its default collection answers unlocked.
testing_support::Service startKeyring(testing_support::PrivateHome& home) {
  const std::filesystem::path log = home.root() / "keyring.log";
  if (!testing_support::findOnPath("gnome-keyring-daemon", home.environment().get("PATH").value_or(""))) {
    unavailable = "gnome-keyring-daemon is not installed (Debian package gnome-keyring)";
    missing = true;
    return {};
  }
  // In the foreground, so that it stays this test's own process, stopped by its id; the
  // password comes on standard input, never in the arguments.
  testing_support::Service daemon = testing_support::Service::start(
      {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, home.environment(), log,
      "kavri-test-password");
  if (!daemon.started()) {
    unavailable = "gnome-keyring-daemon cannot be started: " + daemon.log();
    return daemon;
  }
  if (!testing_support::waitUntil([&] { return secretsNameOwned() || !daemon.running(); },
                                  std::chrono::seconds(20)) ||
      !daemon.running()) {
    const std::optional<int> ended = daemon.status();
    unavailable =
        "gnome-keyring-daemon did not take the secrets name " +
        (ended ? "(it ended with status " + std::to_string(*ended) + ")" : std::string("within 20 s")) +
        ": " + daemon.log();
    return daemon;
  }
  std::string lastError = "no answer";
  for (int attempt = 0; attempt < 200 && daemon.running(); ++attempt) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    if (service) {
      SecretCollection* collection = secret_collection_for_alias_sync(
          service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
      const bool ready = collection && !secret_collection_get_locked(collection);
      if (collection) g_object_unref(collection);
      g_object_unref(service);
      if (ready) return daemon;
    }
    if (error) {
      lastError = error->message;
      g_error_free(error);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  unavailable = "the keyring did not come up: " + lastError + "; " + daemon.log();
  return daemon;
}

}  // namespace

const std::optional<std::string>& keyringUnavailable() {
  return unavailable;
}

bool keyringMissing() {
  return missing;
}

testing_support::RunOptions inSession() {
  testing_support::RunOptions options;
  if (sessionHome) options.environment = sessionHome->environment();
  return options;
}

}  // namespace keychain::e2e

int main(int argc, char** argv) {
  testing_support::isolateThisProcess();
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  testing_support::PrivateHome home;
  int status = 0;
  {
    testing_support::PrivateBus bus(home);
    testing_support::Service keyring;
    if (bus.unavailable()) {
      keychain::e2e::unavailable = *bus.unavailable();
      keychain::e2e::missing = bus.missing();
    } else {
      // This process talks to the keyring through libsecret too, so it takes the session's
      // environment before its first call.
      home.environment().applyToThisProcess();
      keychain::e2e::sessionHome = &home;
      keyring = keychain::e2e::startKeyring(home);
    }
    status = RUN_ALL_TESTS();
    keychain::e2e::sessionHome = nullptr;
  }
  return status;
}
