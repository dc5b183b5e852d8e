// The secret store on the Secret Service of the desktop session, through libsecret.
//
// libsecret and GLib are loaded at run time on the first call, not linked: they bring static
// constructors and a long list of libraries, and a program that refuses its arguments should
// start and end as fast as one that does nothing.
//
// Items are those of the generic schema with the attributes "service" and "account", which is
// how keychain libraries store generic passwords on this system; the schema name itself is not
// matched, so items stored without it (as `secret-tool store` does) are found too.

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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
  decltype(&::secret_item_delete_sync) deleteItem;
  decltype(&::secret_value_get) valueBytes;
  decltype(&::secret_value_unref) valueUnref;
  decltype(&::secret_error_get_quark) secretErrorQuark;
  decltype(&::g_hash_table_new) hashTableNew;
  decltype(&::g_hash_table_insert) hashTableInsert;
  decltype(&::g_hash_table_unref) hashTableUnref;
  decltype(&::g_str_hash) strHash;
  decltype(&::g_str_equal) strEqual;
  decltype(&::g_list_free) listFree;
  decltype(&::g_list_free_full) listFreeFull;
  decltype(&::g_object_unref) objectUnref;
  decltype(&::g_cancellable_new) cancellableNew;
  decltype(&::g_cancellable_cancel) cancellableCancel;
  decltype(&::g_error_free) errorFree;
};

// Loads the library; on failure, `error` holds the loader's text.
bool load(Api& api, std::string& error) {
  void* library = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* text = ::dlerror();
    error = text ? text : "cannot load libsecret";
    return false;
  }
  bool complete = true;
  auto bind = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(library, name));
    if (!slot && complete) {
      complete = false;
      error = std::string("libsecret lacks ") + name;
    }
  };
  bind(api.serviceGet, "secret_service_get_sync");
  bind(api.search, "secret_service_search_sync");
  bind(api.itemLocked, "secret_item_get_locked");
  bind(api.loadSecret, "secret_item_load_secret_sync");
  bind(api.itemSecret, "secret_item_get_secret");
  bind(api.deleteItem, "secret_item_delete_sync");
  bind(api.valueBytes, "secret_value_get");
  bind(api.valueUnref, "secret_value_unref");
  bind(api.secretErrorQuark, "secret_error_get_quark");
  bind(api.hashTableNew, "g_hash_table_new");
  bind(api.hashTableInsert, "g_hash_table_insert");
  bind(api.hashTableUnref, "g_hash_table_unref");
  bind(api.strHash, "g_str_hash");
  bind(api.strEqual, "g_str_equal");
  bind(api.listFree, "g_list_free");
  bind(api.listFreeFull, "g_list_free_full");
  bind(api.objectUnref, "g_object_unref");
  bind(api.cancellableNew, "g_cancellable_new");
  bind(api.cancellableCancel, "g_cancellable_cancel");
  bind(api.errorFree, "g_error_free");
  return complete;  // the library stays loaded for the life of the process
}

// D-Bus carries only valid UTF-8 without zero bytes, so no stored item has any other name.
bool storableText(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t code = 0;
    if ((c & 0xE0) == 0xC0) {
      length = 2, code = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, code = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, code = c & 0x07u;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

SecretStatus failure(int32_t code, std::string detail) {
  return SecretStatus{code, std::move(detail)};
}

// One bounded conversation with the Secret Service: its cancellable is cancelled when the time
// is up, which ends any call in progress with an error.
class Session {
 public:
  Session(const Api& api, std::chrono::milliseconds timeout)
      : api_(api), cancellable_(api.cancellableNew()), watchdog_([this, timeout] { watch(timeout); }) {}

  ~Session() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    wake_.notify_one();
    watchdog_.join();
    for (SecretItem* item : items_) api_.objectUnref(item);
    if (service_) api_.objectUnref(service_);
    api_.objectUnref(cancellable_);
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The items of this service and account, unlocked ones first.
  bool search(std::string_view service, std::string_view account, SecretStatus& status) {
    GError* error = nullptr;
    service_ = api_.serviceGet(SECRET_SERVICE_NONE, cancellable_, &error);
    if (!service_) return fail(error, status);

    SecretSchema schema{};
    schema.name = "org.freedesktop.Secret.Generic";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};

    std::string serviceText(service), accountText(account);
    GHashTable* attributes = api_.hashTableNew(api_.strHash, api_.strEqual);
    api_.hashTableInsert(attributes, const_cast<char*>("service"), serviceText.data());
    api_.hashTableInsert(attributes, const_cast<char*>("account"), accountText.data());
    GList* found = api_.search(service_, &schema, attributes, SECRET_SEARCH_ALL, cancellable_, &error);
    api_.hashTableUnref(attributes);
    if (error) {
      if (found) api_.listFreeFull(found, api_.objectUnref);
      return fail(error, status);
    }
    std::vector<SecretItem*> locked;
    for (GList* link = found; link; link = link->next) {
      auto* item = static_cast<SecretItem*>(link->data);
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

  bool remove(SecretItem* item, SecretStatus& status) {
    GError* error = nullptr;
    if (!api_.deleteItem(item, cancellable_, &error)) return fail(error, status);
    return true;
  }

 private:
  void watch(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!wake_.wait_for(lock, timeout, [this] { return finished_; })) {
      expired_ = true;
      api_.cancellableCancel(cancellable_);
    }
  }

  bool fail(GError* error, SecretStatus& status) {
    bool expired;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      expired = expired_;
    }
    if (expired) {
      status = failure(secretNotAvailable, "the Secret Service did not answer in time");
    } else if (error) {
      const bool isLocked = error->domain == api_.secretErrorQuark() && error->code == SECRET_ERROR_IS_LOCKED;
      status = failure(isLocked ? secretInteractionNotAllowed : secretNotAvailable,
                       error->message ? error->message : "unknown Secret Service error");
    } else {
      status = failure(secretNotAvailable, "unknown Secret Service error");
    }
    if (error) api_.errorFree(error);
    return false;
  }

  const Api& api_;
  GCancellable* cancellable_;
  SecretService* service_ = nullptr;
  std::vector<SecretItem*> items_;
  size_t unlockedCount_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  bool expired_ = false;
  std::thread watchdog_;  // last: starts once everything it uses exists
};

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  SecretRead find(std::string_view service, std::string_view account) override {
    SecretRead result;
    if (!ready(result.status)) return result;
    if (!storableText(service) || !storableText(account)) return SecretRead{{secretNotFound, {}}, {}};
    Session session(api_, timeout_);
    if (!session.search(service, account, result.status)) return result;
    if (session.items().empty()) return SecretRead{{secretNotFound, {}}, {}};
    // An unlocked item comes first. A locked one is not unlocked (that could prompt): asking
    // for its secret fails, and the service's own reason is what the caller hears.
    SecretItem* item = session.items().front();
    result.data = session.secret(item, result.status);
    if (result.status.code == secretOk && !result.data && session.locked(0))
      result.status = failure(secretInteractionNotAllowed, "the item is locked");
    return result;
  }

  SecretStatus remove(std::string_view service, std::string_view account) override {
    SecretStatus status;
    if (!ready(status)) return status;
    if (!storableText(service) || !storableText(account)) return SecretStatus{secretNotFound, {}};
    Session session(api_, timeout_);
    if (!session.search(service, account, status)) return status;
    if (session.items().empty()) return SecretStatus{secretNotFound, {}};
    for (size_t i = 0; i < session.items().size(); ++i) {
      // Unlocking would need a prompt; the locked item stays, and the deletion has failed.
      if (session.locked(i)) return failure(secretInteractionNotAllowed, "the item is in a locked keyring");
      if (!session.remove(session.items()[i], status)) return status;
    }
    return SecretStatus{};
  }

  std::optional<std::string> message(int32_t) override { return std::nullopt; }

 private:
  bool ready(SecretStatus& status) {
    if (!attempted_) {
      attempted_ = true;
      loaded_ = load(api_, loadError_);
    }
    if (!loaded_) status = failure(secretNotAvailable, loadError_);
    return loaded_;
  }

  std::chrono::milliseconds timeout_;
  bool attempted_ = false;
  bool loaded_ = false;
  std::string loadError_;
  Api api_{};
};

}  // namespace

std::unique_ptr<SecretStore> systemSecretStore(std::chrono::milliseconds timeout) {
  return std::make_unique<LibsecretStore>(timeout);
}

}  // namespace platform
