// kavri-keychain against a Secret Service that misbehaves (a fake one on a private session bus)
// and against a session bus that never answers: every run ends within its bound with status 4,
// never prompts, touches no item but its own, and writes one bounded line.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "testing/desktop.h"
#include "testing/files.h"
#include "testing/needs.h"
#include "testing/process.h"
#include "testing/service.h"
#include "testing/silent_bus.h"
#include "testing/wait_until.h"

namespace keychain {
namespace {

using Clock = std::chrono::steady_clock;
using testing_support::RunResult;

// The program's own bound is 5 s; a start-up under a sanitizer stays well inside this.
constexpr auto runBound = std::chrono::milliseconds(8000);

struct Timed {
  RunResult result;
  Clock::duration took;
};

Timed keychain(const std::vector<std::string>& args, const testing_support::Environment& environment) {
  std::vector<std::string> argv = {testing_support::program("kavri-keychain")};
  argv.insert(argv.end(), args.begin(), args.end());
  testing_support::RunOptions options;
  options.environment = environment;
  options.timeout = std::chrono::seconds(15);
  const Clock::time_point start = Clock::now();
  RunResult result = testing_support::run(argv, options);
  return {std::move(result), Clock::now() - start};
}

// A private session bus with the fake Secret Service on it, in the given mode.
class FakeService {
 public:
  explicit FakeService(const std::string& mode) : bus_(home_) {
    if (bus_.unavailable()) {
      unavailable_ = *bus_.unavailable();
      return;
    }
    service_ = testing_support::Service::start(
        {testing_support::program("fake_secret_service"), mode, calls_.string()}, home_.environment(),
        home_.root() / "fake.log");
    if (!testing_support::waitUntil([&] { return calls().find("ready\n") != std::string::npos; },
                                    std::chrono::seconds(10)))
      unavailable_ = "the fake Secret Service did not start: " + service_.log() + calls();
  }

  const std::optional<std::string>& unavailable() const { return unavailable_; }
  // Only the bus can be missing: the fake itself is built with the tests.
  bool missing() const { return unavailable_ && bus_.missing(); }
  const testing_support::Environment& environment() const { return home_.environment(); }
  // The calls the service received, one a line.
  std::string calls() const {
    std::error_code error;
    return std::filesystem::exists(calls_, error) ? testing_support::readFile(calls_) : std::string();
  }

 private:
  testing_support::PrivateHome home_;
  testing_support::PrivateBus bus_;
  std::filesystem::path calls_ = home_.root() / "calls.log";
  testing_support::Service service_;
  std::optional<std::string> unavailable_;
};

constexpr const char* ourItem = "/org/freedesktop/secrets/collection/login/1";
// Another program's item, and items that hold only one half of our pair: service Kavri with
// account root, and another service with account app.
const std::vector<std::string> foreignItems = {"/org/freedesktop/secrets/collection/other/7",
                                               "/org/freedesktop/secrets/collection/other/8",
                                               "/org/freedesktop/secrets/collection/other/9"};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(KeychainHostileTest, ADeleteThatWantsAPromptFailsAtOnceAndNeverPrompts) {
  FakeService fake("prompt");
  KAVRI_NEEDS(fake);
  const Timed run = keychain({"delete", "Kavri", "app"}, fake.environment());
  EXPECT_FALSE(run.result.timedOut);
  EXPECT_LT(run.took, runBound);
  EXPECT_EQ(run.result.status, 4);
  EXPECT_EQ(run.result.out, "");
  EXPECT_EQ(run.result.err, "kavri-keychain: delete: the Secret Service asks to prompt for the deletion\n");
  const std::string calls = fake.calls();
  EXPECT_TRUE(has(calls, std::string("org.freedesktop.Secret.Item.Delete ") + ourItem)) << calls;
  EXPECT_FALSE(has(calls, "org.freedesktop.Secret.Prompt.Prompt ")) << calls;
  EXPECT_FALSE(has(calls, "Unlock")) << calls;
}

TEST(KeychainHostileTest, AnItemWhoseOwnAttributesAreNotOursIsNeitherReadNorDeleted) {
  struct Case {
    std::string mode, command;
    int status;
    std::string out;
    bool oursDeleted;
  };
  const std::vector<Case> cases = {
      {"foreign", "get", 3, "", false},         {"foreign", "delete", 0, "", false},
      {"our-service", "get", 3, "", false},     {"our-service", "delete", 0, "", false},
      {"our-account", "get", 3, "", false},     {"our-account", "delete", 0, "", false},
      {"mixed", "get", 0, "our-secret", false}, {"mixed", "delete", 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.command);
    FakeService fake(c.mode);
    KAVRI_NEEDS(fake);
    const Timed run = keychain({c.command, "Kavri", "app"}, fake.environment());
    EXPECT_EQ(run.result.status, c.status) << run.result.err;
    EXPECT_EQ(run.result.out, c.out);
    EXPECT_EQ(run.result.err, "");
    const std::string calls = fake.calls();
    for (const std::string& foreign : foreignItems) {
      EXPECT_FALSE(has(calls, "org.freedesktop.Secret.Item.GetSecret " + foreign)) << calls;
      EXPECT_FALSE(has(calls, "org.freedesktop.Secret.Item.Delete " + foreign)) << calls;
      EXPECT_FALSE(has(calls, "deleted " + foreign)) << calls;
    }
    EXPECT_EQ(has(calls, std::string("deleted ") + ourItem), c.oursDeleted) << calls;
  }
}

TEST(KeychainHostileTest, TheServicesErrorTextIsOneBoundedLineWithItsControlsEscaped) {
  FakeService fake("noisy");
  KAVRI_NEEDS(fake);
  for (const std::string command : {"get", "delete"}) {
    SCOPED_TRACE(command);
    const Timed run = keychain({command, "Kavri", "app"}, fake.environment());
    const std::string& err = run.result.err;
    EXPECT_EQ(run.result.status, 4);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(err.rfind("kavri-keychain: " + std::string(command == "get" ? "read: " : "delete: "), 0), 0u)
        << err.substr(0, 200);
    // The message is cut at 400 bytes, escapes and ellipsis included, and the line adds
    // "kavri-keychain: " and its line feed: 417 at most. The cut falls after the last whole
    // escape that leaves room for the ellipsis, and no escape here is longer than 4 bytes,
    // so at most 3 bytes short of that.
    EXPECT_LE(err.size(), 417u) << err;
    EXPECT_GE(err.size(), 414u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(err.find_first_of("\r\x1b\x07"), std::string::npos) << err;
    // The text is still there to read, escaped, and ends where it was cut.
    EXPECT_TRUE(has(err, "the keyring broke\\nkavri-keychain: forged line \\x1b[2J\\x1b]0;title\\x07"))
        << err;
    EXPECT_TRUE(has(err, "\u2026\n")) << err;
  }
}

TEST(KeychainHostileTest, AServiceThatNeverAnswersCostsTheBoundOnce) {
  struct Case {
    std::string mode, command, message;
  };
  const std::vector<Case> cases = {
      {"hang", "get", "read: the Secret Service did not answer in time"},
      {"hang", "delete", "delete: the Secret Service did not answer in time"},
      {"hang-delete", "delete", "delete: the Secret Service did not answer in time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.command);
    FakeService fake(c.mode);
    KAVRI_NEEDS(fake);
    const Timed run = keychain({c.command, "Kavri", "app"}, fake.environment());
    EXPECT_FALSE(run.result.timedOut);
    EXPECT_LT(run.took, runBound);
    EXPECT_EQ(run.result.status, 4);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, "kavri-keychain: " + c.message + "\n");
  }
}

using Silence = testing_support::SilentBus::Silence;

TEST(KeychainHostileTest, ABusThatNeverAnswersCostsTheBoundOnce) {
  for (const Silence silence :
       {Silence::fromTheStart, Silence::afterAuthentication, Silence::afterAnonymousAuthentication}) {
    testing_support::PrivateHome home;
    testing_support::SilentBus bus(home.runtime() / "bus", silence);
    ASSERT_TRUE(bus.listening());
    home.environment().set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    for (const std::string command : {"get", "delete"}) {
      SCOPED_TRACE(command + " " + testing_support::SilentBus::describe(silence));
      const Timed run = keychain({command, "Kavri", "app"}, home.environment());
      EXPECT_FALSE(run.result.timedOut);
      EXPECT_LT(run.took, runBound);
      EXPECT_GE(run.took, std::chrono::milliseconds(4500));
      EXPECT_EQ(run.result.status, 4);
      EXPECT_EQ(run.result.out, "");
      EXPECT_EQ(run.result.err, "kavri-keychain: " + std::string(command == "get" ? "read: " : "delete: ") +
                                    "the Secret Service did not answer in time\n");
    }
  }
}

}  // namespace
}  // namespace keychain
