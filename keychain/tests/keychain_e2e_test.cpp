// kavri-keychain against a real Secret Service: gnome-keyring in a private D-Bus session.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "keychain/tests/keyring_session.h"
#include "testing/needs.h"
#include "testing/process.h"

namespace keychain {
namespace {

using testing_support::run;
using testing_support::RunResult;

const SecretSchema* genericSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

class KeychainE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { KAVRI_NEEDS_SERVICE(e2e::keyringUnavailable(), e2e::keyringMissing()); }

  static RunResult keychain(std::vector<std::string> args) {
    args.insert(args.begin(), testing_support::program("kavri-keychain"));
    return run(args, e2e::inSession());
  }

  // Stores through the command-line tool, the secret on its standard input.
  static void storeWithTool(const std::string& service, const std::string& account,
                            const std::string& secret) {
    testing_support::RunOptions options = e2e::inSession();
    options.input = secret;
    const RunResult stored =
        run({"/usr/bin/secret-tool", "store", "--label=test item", "service", service, "account", account},
            options);
    ASSERT_EQ(stored.status, 0) << stored.err;
  }

  // Stores any bytes, as an application would, through libsecret.
  static void storeBytes(const std::string& service, const std::string& account, const std::string& bytes) {
    GError* error = nullptr;
    SecretValue* value =
        secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    GHashTable* attributes = secret_attributes_build(genericSchema(), "service", service.c_str(), "account",
                                                     account.c_str(), nullptr);
    const gboolean ok = secret_service_store_sync(
        nullptr, genericSchema(), attributes, SECRET_COLLECTION_DEFAULT, "test item", value, nullptr, &error);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    ASSERT_TRUE(ok) << (error ? error->message : "");
  }

  static void lockDefaultCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_TRUE(service) << error->message;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection) << (error ? error->message : "no default collection");
    GList* objects = g_list_append(nullptr, collection);
    const gint count = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    ASSERT_EQ(count, 1) << (error ? error->message : "not locked");
  }

  static bool present(const std::string& service, const std::string& account) {
    return run({"/usr/bin/secret-tool", "lookup", "service", service, "account", account}, e2e::inSession())
               .status == 0;
  }
};

TEST_F(KeychainE2eTest, GetWritesTheStoredTextExactly) {
  storeWithTool("Kavri", "app", "s3cr\xc3\xa9t token");
  const RunResult result = keychain({"get", "Kavri", "app"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "s3cr\xc3\xa9t token");
  EXPECT_EQ(result.err, "");
}

TEST_F(KeychainE2eTest, GetWritesBytesThatAreNotTextWithAZeroByte) {
  const std::string bytes("\x00\xff\xfe\n\x01token\x00\r\n", 13);
  storeBytes("Kavri Beta", "app", bytes);
  const RunResult result = keychain({"get", "Kavri Beta", "app"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, bytes);
  EXPECT_EQ(result.err, "");
}

TEST_F(KeychainE2eTest, DeleteRemovesTheItemAndAgainIsNoFailure) {
  storeWithTool("Kavri", "app", "one");
  storeWithTool("Kavri", "other", "kept");
  const RunResult removed = keychain({"delete", "Kavri", "app"});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.out, "");
  EXPECT_EQ(removed.err, "");
  EXPECT_FALSE(present("Kavri", "app"));
  EXPECT_TRUE(present("Kavri", "other"));

  const RunResult again = keychain({"delete", "Kavri", "app"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "");
}

TEST_F(KeychainE2eTest, GetOfAMissingItemIsStatusThreeWithNothingWritten) {
  storeWithTool("Kavri Beta", "app", "not this one");
  const RunResult result = keychain({"get", "Kavri", "app"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST_F(KeychainE2eTest, ForeignItemsAreRefusedAndLeftAlone) {
  storeWithTool("Other", "app", "foreign");
  storeWithTool("Kavri", "App", "foreign too");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"delete", "Other", "app"}, {"delete", "Kavri", "App"}, {"get", "Other", "app"}}) {
    const RunResult result = keychain(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "kavri-keychain: only Kavri's own item: account app, service Kavri\n");
  }
  EXPECT_TRUE(present("Other", "app"));
  EXPECT_TRUE(present("Kavri", "App"));
}

TEST_F(KeychainE2eTest, ALockedKeyringIsAFailureWithoutAPrompt) {
  storeWithTool("Kavri", "app", "locked away");
  lockDefaultCollection();
  if (HasFatalFailure()) return;

  const RunResult get = keychain({"get", "Kavri", "app"});
  EXPECT_EQ(get.status, 4);
  EXPECT_EQ(get.out, "");
  EXPECT_EQ(get.err.rfind("kavri-keychain: read: ", 0), 0u) << get.err;
  EXPECT_NE(get.err.find("locked"), std::string::npos) << get.err;  // the service's own reason
  EXPECT_EQ(get.err.find("locked away"), std::string::npos);

  const RunResult removed = keychain({"delete", "Kavri", "app"});
  EXPECT_EQ(removed.status, 4);
  EXPECT_EQ(removed.err, "kavri-keychain: delete: the item is in a locked keyring\n");
}

}  // namespace
}  // namespace keychain
