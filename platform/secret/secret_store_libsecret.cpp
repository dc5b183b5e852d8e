// The secret store on the Secret Service of the desktop session, through libsecret.
//
// libsecret and GLib are loaded at run time on the first call, not linked: they bring static
// constructors and a long list of libraries, and a program that refuses its arguments should
// start and end as fast as one that does nothing.
//
// Items are those of the generic schema with the attributes "service" and "account", which is
// how keychain libraries store generic passwords on this system; the schema name itself is not
// matched, so items stored without it (as `secret-tool store` does) are found too. An item is
// ours only when its own attributes say so: what a search returns is checked again.
//
// Each operation runs on a thread of its own and the caller waits for it no longer than its
// bound: the bus connection's start (its Hello) cannot be cancelled, and a library call may
// wait on the service in ways a cancellable does not reach. A late answer is dropped.

#include <libsecret/secret.h>
#include <unicode/utf8.h>

#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/loader/runtime_library.h"
#include "platform/secret_store.h"

namespace platform {
namespace {

// The library calls used, looked up once by name; the types come from the library's headers.
struct Api {
  decltype(&::secret_service_get_sync) serviceGet;
  decltype(&::secret_service_search_sync) search;
  decltype(&::secret_item_get_locked) itemLocked;
  decltype(&::secret_item_load_secret_sync) loadSecret;
  decltype(&::secret_item_get_secret) itemSecret;
  decltype(&::secret_item_get_attributes) itemAttributes;
  decltype(&::secret_value_get) valueBytes;
  decltype(&::secret_value_unref) valueUnref;
  decltype(&::secret_error_get_quark) secretErrorQuark;
  decltype(&::g_hash_table_new) hashTableNew;
  decltype(&::g_hash_table_insert) hashTableInsert;
  decltype(&::g_hash_table_unref) hashTableUnref;
  decltype(&::g_hash_table_lookup) hashTableLookup;
  decltype(&::g_str_hash) strHash;
  decltype(&::g_str_equal) strEqual;
  decltype(&::g_list_free) listFree;
  decltype(&::g_list_free_full) listFreeFull;
  decltype(&::g_object_unref) objectUnref;
  decltype(&::g_cancellable_new) cancellableNew;
  decltype(&::g_cancellable_cancel) cancellableCancel;
  decltype(&::g_error_free) errorFree;
  decltype(&::g_dbus_proxy_get_connection) proxyConnection;
  decltype(&::g_dbus_proxy_get_name) proxyName;
  decltype(&::g_dbus_proxy_get_object_path) proxyPath;
  decltype(&::g_dbus_connection_call_sync) callSync;
  decltype(&::g_dbus_connection_call) call;
  decltype(&::g_dbus_connection_flush_sync) flushSync;
  decltype(&::g_variant_get) variantGet;
  decltype(&::g_variant_unref) variantUnref;
};

// Loads the library; on failure, `error` holds the loader's text.
bool load(Api& api, std::string& error) {
  RuntimeLibrary library("libsecret-1.so.0", "libsecret");
  if (!library.complete()) {
    error = library.error();
    return false;
  }
  auto bind = [&](auto& slot, const char* name) { library.bind(slot, name); };
  bind(api.serviceGet, "secret_service_get_sync");
  bind(api.search, "secret_service_search_sync");
  bind(api.itemLocked, "secret_item_get_locked");
  bind(api.loadSecret, "secret_item_load_secret_sync");
  bind(api.itemSecret, "secret_item_get_secret");
  bind(api.itemAttributes, "secret_item_get_attributes");
  bind(api.valueBytes, "secret_value_get");
  bind(api.valueUnref, "secret_value_unref");
  bind(api.secretErrorQuark, "secret_error_get_quark");
  bind(api.hashTableNew, "g_hash_table_new");
  bind(api.hashTableInsert, "g_hash_table_insert");
  bind(api.hashTableUnref, "g_hash_table_unref");
  bind(api.hashTableLookup, "g_hash_table_lookup");
  bind(api.strHash, "g_str_hash");
  bind(api.strEqual, "g_str_equal");
  bind(api.listFree, "g_list_free");
  bind(api.listFreeFull, "g_list_free_full");
  bind(api.objectUnref, "g_object_unref");
  bind(api.cancellableNew, "g_cancellable_new");
  bind(api.cancellableCancel, "g_cancellable_cancel");
  bind(api.errorFree, "g_error_free");
  bind(api.proxyConnection, "g_dbus_proxy_get_connection");
  bind(api.proxyName, "g_dbus_proxy_get_name");
  bind(api.proxyPath, "g_dbus_proxy_get_object_path");
  bind(api.callSync, "g_dbus_connection_call_sync");
  bind(api.call, "g_dbus_connection_call");
  bind(api.flushSync, "g_dbus_connection_flush_sync");
  bind(api.variantGet, "g_variant_get");
  bind(api.variantUnref, "g_variant_unref");
  if (!library.complete()) error = library.error();
  return library.complete();  // the library stays loaded for the life of the process
}

// D-Bus carries only valid UTF-8 without zero bytes, so no stored item has any other name.
bool storableText(std::string_view text) {
  if (text.size() > INT32_MAX) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c <= 0) return false;  // a zero byte, or not UTF-8
  }
  return true;
}

SecretStatus failure(int32_t code, std::string detail) {
  return SecretStatus{code, std::move(detail)};
}

SecretStatus lateAnswer() {
  return failure(secretNotAvailable, "the Secret Service did not answer in time");
}

// One conversation with the Secret Service, on the thread of its operation; every call it
// makes is cancelled through `cancellable` when the operation's time is up.
class Session {
 public:
  Session(const Api& api, GCancellable* cancellable) : api_(api), cancellable_(cancellable) {}

  ~Session() {
    for (SecretItem* item : items_) api_.objectUnref(item);
    if (service_) api_.objectUnref(service_);
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The items of this service and account, unlocked ones first. Only those whose own
  // attributes name exactly this service and account are kept: a service that searches
  // loosely (or lies) must not hand us another program's item.
  bool search(const std::string& service, const std::string& account, SecretStatus& status) {
    GError* error = nullptr;
    service_ = api_.serviceGet(SECRET_SERVICE_NONE, cancellable_, &error);
    if (!service_) return fail(error, status);

    SecretSchema schema{};
    schema.name = "org.freedesktop.Secret.Generic";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};

    GHashTable* attributes = api_.hashTableNew(api_.strHash, api_.strEqual);
    api_.hashTableInsert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    api_.hashTableInsert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GList* found = api_.search(service_, &schema, attributes, SECRET_SEARCH_ALL, cancellable_, &error);
    api_.hashTableUnref(attributes);
    if (error) {
      if (found) api_.listFreeFull(found, api_.objectUnref);
      return fail(error, status);
    }
    std::vector<SecretItem*> locked;
    for (GList* link = found; link; link = link->next) {
      auto* item = static_cast<SecretItem*>(link->data);
      if (!named(item, service, account)) {
        api_.objectUnref(item);
        continue;
      }
      (api_.itemLocked(item) ? locked : items_).push_back(item);
    }
    unlockedCount_ = items_.size();
    items_.insert(items_.end(), locked.begin(), locked.end());
    api_.listFree(found);  // the items are ours now
    status = SecretStatus{};
    return true;
  }

  const std::vector<SecretItem*>& items() const { return items_; }
  bool locked(size_t index) const { return index >= unlockedCount_; }

  std::optional<std::string> secret(SecretItem* item, SecretStatus& status) {
    GError* error = nullptr;
    if (!api_.loadSecret(item, cancellable_, &error)) {
      fail(error, status);
      return std::nullopt;
    }
    SecretValue* value = api_.itemSecret(item);
    status = SecretStatus{};
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = api_.valueBytes(value, &length);
    std::string data(bytes, length);
    api_.valueUnref(value);
    return data;
  }

  // Asks the item to delete itself. A service that answers with a prompt wants the user to
  // confirm: no prompt is ever shown, so that is a failure, and the prompt is dismissed
  // without waiting for the service to take note.
  bool remove(SecretItem* item, SecretStatus& status) {
    auto* proxy = reinterpret_cast<GDBusProxy*>(item);
    GDBusConnection* connection = api_.proxyConnection(proxy);
    const gchar* name = api_.proxyName(proxy);
    GError* error = nullptr;
    GVariant* reply = api_.callSync(connection, name, api_.proxyPath(proxy), "org.freedesktop.Secret.Item",
                                    "Delete", nullptr, reinterpret_cast<const GVariantType*>("(o)"),
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_, &error);
    if (!reply) return fail(error, status);
    const gchar* prompt = nullptr;
    api_.variantGet(reply, "(&o)", &prompt);
    const bool prompts = std::string_view(prompt) != "/";
    if (prompts) {
      // No callback: the call goes out with no reply expected.
      api_.call(connection, name, prompt, "org.freedesktop.Secret.Prompt", "Dismiss", nullptr, nullptr,
                G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
      api_.flushSync(connection, cancellable_, nullptr);
    }
    api_.variantUnref(reply);
    if (prompts) {
      status = failure(secretInteractionNotAllowed, "the Secret Service asks to prompt for the deletion");
      return false;
    }
    return true;
  }

 private:
  bool named(SecretItem* item, const std::string& service, const std::string& account) {
    GHashTable* attributes = api_.itemAttributes(item);
    if (!attributes) return false;
    const auto is = [&](const char* key, const std::string& value) {
      const auto* text = static_cast<const char*>(api_.hashTableLookup(attributes, key));
      return text && value == text;
    };
    const bool ours = is("service", service) && is("account", account);
    api_.hashTableUnref(attributes);
    return ours;
  }

  bool fail(GError* error, SecretStatus& status) {
    if (error) {
      const bool isLocked = error->domain == api_.secretErrorQuark() && error->code == SECRET_ERROR_IS_LOCKED;
      status = failure(isLocked ? secretInteractionNotAllowed : secretNotAvailable,
                       error->message ? error->message : "unknown Secret Service error");
      api_.errorFree(error);
    } else {
      status = failure(secretNotAvailable, "unknown Secret Service error");
    }
    return false;
  }

  const Api& api_;
  GCancellable* cancellable_;
  SecretService* service_ = nullptr;
  std::vector<SecretItem*> items_;
  size_t unlockedCount_ = 0;
};

// Runs `work` with a cancellable on a thread of its own and waits for its result until
// `timeout`; then the cancellable is cancelled and `late` is the answer. The thread may go on
// for a while (a bus connection's start ignores cancellation); what it ends with is dropped.
template <typename Result, typename Work>
Result withinTime(const Api& api, std::chrono::milliseconds timeout, Work work, Result late) {
  struct Shared {
    explicit Shared(const Api& library) : api(library), cancellable(library.cancellableNew()) {}
    ~Shared() { api.objectUnref(cancellable); }
    const Api& api;
    GCancellable* cancellable;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;  // guarded by mutex
  };
  auto shared = std::make_shared<Shared>(api);
  std::thread([shared, work = std::move(work)]() mutable {
    Result result = work(shared->cancellable);
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->result = std::move(result);
    }
    shared->done.notify_one();
  }).detach();
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (!shared->done.wait_for(lock, timeout, [&] { return shared->result.has_value(); })) {
    api.cancellableCancel(shared->cancellable);
    return late;
  }
  return std::move(*shared->result);
}

// The library, loaded once for the process: a thread that was given up on may still use it.
const Api* libraryApi(std::string& error) {
  static std::string loadError;
  static const Api* api = [] {
    static Api loaded{};
    return load(loaded, loadError) ? &loaded : nullptr;
  }();
  error = loadError;
  return api;
}

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  SecretRead find(std::string_view service, std::string_view account) override {
    SecretRead result;
    const Api* api = ready(result.status);
    if (!api) return result;
    if (!storableText(service) || !storableText(account)) return SecretRead{{secretNotFound, {}}, {}};
    const auto work = [api, service = std::string(service),
                       account = std::string(account)](GCancellable* cancellable) {
      SecretRead read;
      Session session(*api, cancellable);
      if (!session.search(service, account, read.status)) return read;
      if (session.items().empty()) return SecretRead{{secretNotFound, {}}, {}};
      // An unlocked item comes first. A locked one is not unlocked (that could prompt): asking
      // for its secret fails, and the service's own reason is what the caller hears.
      SecretItem* item = session.items().front();
      read.data = session.secret(item, read.status);
      if (read.status.code == secretOk && !read.data && session.locked(0))
        read.status = failure(secretInteractionNotAllowed, "the item is locked");
      return read;
    };
    return withinTime(*api, timeout_, work, SecretRead{lateAnswer(), {}});
  }

  SecretStatus remove(std::string_view service, std::string_view account) override {
    SecretStatus status;
    const Api* api = ready(status);
    if (!api) return status;
    if (!storableText(service) || !storableText(account)) return SecretStatus{secretNotFound, {}};
    const auto work = [api, service = std::string(service),
                       account = std::string(account)](GCancellable* cancellable) {
      SecretStatus answer;
      Session session(*api, cancellable);
      if (!session.search(service, account, answer)) return answer;
      if (session.items().empty()) return SecretStatus{secretNotFound, {}};
      for (size_t i = 0; i < session.items().size(); ++i) {
        // Unlocking would need a prompt; the locked item stays, and the deletion has failed.
        if (session.locked(i)) return failure(secretInteractionNotAllowed, "the item is in a locked keyring");
        if (!session.remove(session.items()[i], answer)) return answer;
      }
      return SecretStatus{};
    };
    return withinTime(*api, timeout_, work, lateAnswer());
  }

  std::optional<std::string> message(int32_t) override { return std::nullopt; }

 private:
  const Api* ready(SecretStatus& status) {
    std::string error;
    const Api* api = libraryApi(error);
    if (!api) status = failure(secretNotAvailable, error);
    return api;
  }

  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<SecretStore> systemSecretStore(std::chrono::milliseconds timeout) {
  return std::make_unique<LibsecretStore>(timeout);
}

}  // namespace platform
