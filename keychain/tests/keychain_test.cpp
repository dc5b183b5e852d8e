#include <gtest/gtest.h>

#include <vector>

#include "keychain/keychain.h"
#include "platform/memory/secret_store.h"

namespace keychain {
namespace {

using platform::memory::MemorySecretStore;

const std::string foreign = "only Kavri's own item: account app, service Kavri";
const std::string usage = "usage: kavri-keychain get|delete <service> app";

class KeychainTest : public testing::Test {
 protected:
  Outcome runWith(std::vector<std::string_view> args) {
    args.insert(args.begin(), "kavri-keychain");
    return run(args, [this] {
      ++opened_;
      return std::make_unique<platform::memory::BorrowedSecretStore>(store_);
    });
  }

  MemorySecretStore store_;
  int opened_ = 0;
};

struct Refused {
  std::vector<std::string_view> args;
  std::string message;
};

TEST_F(KeychainTest, RefusedCommandLinesNeverOpenTheStore) {
  const std::vector<Refused> cases = {
      {{}, usage},
      {{"get"}, usage},
      {{"get", "Kavri"}, usage},
      {{"get", "Kavri", "app", "extra"}, usage},
      {{"get", "Kavri", "App"}, foreign},
      {{"get", "Kavri", "app "}, foreign},
      {{"get", "Kavri", ""}, foreign},
      {{"get", "kavri", "app"}, foreign},
      {{"get", "KAVRI", "app"}, foreign},
      {{"get", "Kavri ", "app"}, foreign},  // the space alone: six characters
      {{"get", "Kavri2", "app"}, foreign},
      {{"get", " Kavri", "app"}, foreign},
      {{"get", "Kavri", "app\n"}, foreign},
      {{"get", "Other", "app"}, foreign},
      {{"get", "", "app"}, foreign},
      {{"remove", "Other", "app"}, foreign},  // the item is checked before the command
      {{"remove", "Kavri", "app"}, "unknown command remove"},
      {{"GET", "Kavri", "app"}, "unknown command GET"},
      {{"", "Kavri", "app"}, "unknown command "},
  };
  for (const Refused& c : cases) {
    const Outcome outcome = runWith(c.args);
    EXPECT_EQ(outcome.exit, Exit::usage) << c.message;
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(opened_, 0);
  EXPECT_EQ(store_.calls, 0);
}

TEST_F(KeychainTest, GetGivesTheBytesUnchanged) {
  const std::string bytes("to\0k\xff\n", 6);
  store_.items[{"Kavri", "app"}] = bytes;
  const Outcome outcome = runWith({"get", "Kavri", "app"});
  EXPECT_EQ(outcome.exit, Exit::ok);
  EXPECT_EQ(outcome.out, bytes);
  EXPECT_EQ(outcome.message, "");
}

TEST_F(KeychainTest, AServiceOfTheWordASpaceAndMoreIsOurs) {
  store_.items[{"Kavri Beta", "app"}] = "b";
  store_.items[{"Kavri", "app"}] = "a";
  EXPECT_EQ(runWith({"get", "Kavri Beta", "app"}).out, "b");
  EXPECT_TRUE(ownItem("Kavri x", "app"));
  EXPECT_TRUE(ownItem("Kavri  ", "app"));
  EXPECT_FALSE(ownItem("Kavri ", "app"));
}

TEST_F(KeychainTest, GetOfAMissingItemIsNotFoundAndSilent) {
  const Outcome outcome = runWith({"get", "Kavri", "app"});
  EXPECT_EQ(outcome.exit, Exit::notFound);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.message, "");
}

TEST_F(KeychainTest, DeleteRemovesTheItemAndAMissingItemIsNoFailure) {
  store_.items[{"Kavri", "app"}] = "secret";
  EXPECT_EQ(runWith({"delete", "Kavri", "app"}).exit, Exit::ok);
  EXPECT_TRUE(store_.items.empty());
  const Outcome again = runWith({"delete", "Kavri", "app"});
  EXPECT_EQ(again.exit, Exit::ok);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.message, "");
}

struct Failure {
  int32_t code;
  const char* detail;  // none when null
  std::string text;
};

TEST_F(KeychainTest, StoreFailuresAreDescribed) {
  store_.messages[-25308] = "User interaction is not allowed.";
  const std::vector<Failure> cases = {
      {-25291, "Could not connect: No such file or directory",
       "Could not connect: No such file or directory"},
      {-25308, nullptr, "User interaction is not allowed."},
      {-99999, nullptr, "OSStatus -99999"},
      {7, nullptr, "OSStatus 7"},
  };
  for (const Failure& c : cases) {
    store_.failWith = platform::SecretStatus{c.code, {}};
    if (c.detail) store_.failWith->detail = c.detail;
    const Outcome get = runWith({"get", "Kavri", "app"});
    EXPECT_EQ(get.exit, Exit::failed);
    EXPECT_EQ(get.message, "read: " + c.text);
    EXPECT_EQ(get.out, "");
    const Outcome remove = runWith({"delete", "Kavri", "app"});
    EXPECT_EQ(remove.exit, Exit::failed);
    EXPECT_EQ(remove.message, "delete: " + c.text);
  }
}

TEST_F(KeychainTest, AFoundItemWithoutBytesIsAFailure) {
  store_.items[{"Kavri", "app"}] = "x";
  store_.noBytes = true;
  const Outcome outcome = runWith({"get", "Kavri", "app"});
  EXPECT_EQ(outcome.exit, Exit::failed);
  EXPECT_EQ(outcome.message, "read: OSStatus 0");
  EXPECT_EQ(outcome.out, "");
}

TEST(OneLine, EscapesWhatWouldBreakTheLineOrMoveTheCursor) {
  struct Case {
    std::string text, line;
  };
  const std::vector<Case> cases = {
      {"plain text, caf\xc3\xa9 \xe2\x9c\x93", "plain text, caf\xc3\xa9 \xe2\x9c\x93"},
      {"one\ntwo\r\n\tthree", "one\\ntwo\\r\\n\\tthree"},
      {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"back\\slash", "back\\\\slash"},
      // C1 controls and the Unicode line breaks, then bytes that are not UTF-8.
      {"\xc2\x9b"
       "31m \xe2\x80\xa8 \xe2\x80\xa9",
       "\\u009b31m \\u2028 \\u2029"},
      {"\xff\xc3(\xed\xa0\x80", "\\xff\\xc3(\\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(oneLine(c.text, 400), c.line);
}

TEST(OneLine, ALongTextIsCutAtAWholeCharacterOrEscapeWithAnEllipsis) {
  const std::string ellipsis = "\xe2\x80\xa6";
  EXPECT_EQ(oneLine(std::string(10, 'a'), 10), std::string(10, 'a'));
  EXPECT_EQ(oneLine(std::string(11, 'a'), 10), std::string(7, 'a') + ellipsis);
  // Never half an escape, nor half a character.
  EXPECT_EQ(oneLine("abcdef\n\n\n", 10), "abcdef" + ellipsis);
  EXPECT_EQ(oneLine("abcde\xc3\xa9\xc3\xa9\xc3\xa9", 10), "abcde\xc3\xa9" + ellipsis);
  const std::string huge = oneLine(std::string(4 << 20, '\n'), 400);
  EXPECT_LE(huge.size(), 400u);
  EXPECT_EQ(huge, [&] {
    std::string expected;
    while (expected.size() + 2 + ellipsis.size() <= 400) expected += "\\n";
    return expected + ellipsis;
  }());
}

TEST_F(KeychainTest, EveryMessageIsOneBoundedLine) {
  store_.failWith =
      platform::SecretStatus{-25291, "broken\nkavri-keychain: forged\x1b[0m" + std::string(1 << 20, 'x')};
  for (const char* command : {"get", "delete"}) {
    const Outcome outcome = runWith({command, "Kavri", "app"});
    EXPECT_EQ(outcome.exit, Exit::failed);
    EXPECT_LE(outcome.message.size(), 400u);
    EXPECT_EQ(outcome.message.find_first_of("\n\x1b"), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.message.find("broken\\nkavri-keychain: forged\\x1b[0m"), std::string::npos);
  }
  const Outcome unknown = runWith({"list\nkavri-keychain: ok", "Kavri", "app"});
  EXPECT_EQ(unknown.message, "unknown command list\\nkavri-keychain: ok");
}

}  // namespace
}  // namespace keychain
