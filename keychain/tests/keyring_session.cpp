#include "keychain/tests/keyring_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "testing/process.h"

extern char** environ;

namespace keychain::e2e {
namespace {

constexpr const char* sessionVariable = "KAVRI_TEST_KEYRING_HOME";
std::optional<std::string> unavailable;

// Spawns a program with standard output and error going to `log`; returns its exit status,
// or -1 when it could not start.
int spawnAndWait(const std::vector<std::string>& argv, const std::string& input, const std::string& log) {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (rc != 0) {
    ::close(in[1]);
    return -1;
  }
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {
  }
  ::close(in[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Inside the session: start the daemon and wait until its default collection answers.
void startDaemon(const std::filesystem::path& home) {
  const std::string log = (home / "daemon.log").string();
  // The daemon forks into the background once it is set up; the password comes on standard
  // input, never in the arguments.
  const int status =
      spawnAndWait({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, "kavri-test-password", log);
  if (status != 0) {
    unavailable = "gnome-keyring-daemon did not start (status " + std::to_string(status) +
                  "): " + testing_support::readFile(log);
    return;
  }
  std::string lastError = "no answer";
  for (int attempt = 0; attempt < 50; ++attempt) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    if (service) {
      SecretCollection* collection = secret_collection_for_alias_sync(
          service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
      const bool ready = collection && !secret_collection_get_locked(collection);
      if (collection) g_object_unref(collection);
      g_object_unref(service);
      if (ready) return;
    }
    if (error) {
      lastError = error->message;
      g_error_free(error);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  unavailable = "the keyring did not come up: " + lastError + "; " + testing_support::readFile(log);
}

// Outside the session: run this same binary inside a fresh one, with a temporary home.
int runInSession(const std::vector<std::string>& argv) {
  testing_support::TempDir home;
  for (const char* sub : {"home", "runtime", "data", "config", "cache"})
    std::filesystem::create_directories(home / sub);
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  // Set before the bus starts, so the bus, the daemon and every client use only these.
  ::setenv("HOME", (home / "home").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv(sessionVariable, home.path().c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("GNOME_KEYRING_CONTROL");
  ::unsetenv("DISPLAY");

  std::vector<std::string> command = {"dbus-run-session", "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

const std::optional<std::string>& keyringUnavailable() {
  return unavailable;
}

}  // namespace keychain::e2e

int main(int argc, char** argv) {
  std::vector<std::string> original(argv, argv + argc);
  original[0] = std::filesystem::read_symlink("/proc/self/exe").string();
  ::testing::InitGoogleTest(&argc, argv);
  const char* home = std::getenv("KAVRI_TEST_KEYRING_HOME");
  if (home) {
    keychain::e2e::startDaemon(home);
  } else if (!::testing::GTEST_FLAG(list_tests)) {
    const int status = keychain::e2e::runInSession(original);
    if (status >= 0 && status != 127) return status;
    keychain::e2e::unavailable = "dbus-run-session cannot be started";
  }
  return RUN_ALL_TESTS();
}
