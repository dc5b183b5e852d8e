#pragma once
// The calendars of the source registry and the user's identities: which calendars are
// enabled, what each is called and coloured, the client of one, and the user's addresses.

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/calendar_store.h"
#include "platform/eds/glib_plumbing.h"

namespace platform {

inline constexpr double registrySeconds = 10;  // the registry's list of sources
inline constexpr double calendarSeconds = 10;  // opening one calendar and querying it

// Whether the registry answers a ping; connecting to the bus and the ping share one bound.
bool registryAnswers();

// The client library gives one registry per process, and delivers its signals to the context
// of the thread that made it first. Every path here takes it from `sharedRegistry()`, which
// makes it on the watcher's thread, whose loop turns as long as the process lives.
Ref<ESourceRegistry> openRegistry();
// A copy: the registry's thread may rename a calendar while a query reads it.
std::string displayName(ESource* source);
// The enabled calendars, in a fixed order: by display name, then by identifier.
std::vector<Ref<ESource>> enabledCalendars(ESourceRegistry* registry);
// A colour as the calendar keeps it ("#rrggbb", or the short and long forms of the same
// notation) made into sRGB components; anything else has no colour.
std::optional<CalendarColor> parseColor(const char* text);
Calendar calendarOf(ESource* source);
std::string folded(const char* text);

// The user's addresses per account: for a calendar that belongs to an account (a collection),
// the mail identities of that account; for one that does not, every mail identity.
class Identities {
 public:
  explicit Identities(ESourceRegistry* registry) {
    GList* list = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_MAIL_IDENTITY);
    for (GList* item = list; item; item = item->next) {
      auto* source = E_SOURCE(item->data);
      auto* identity =
          static_cast<ESourceMailIdentity*>(e_source_get_extension(source, E_SOURCE_EXTENSION_MAIL_IDENTITY));
      std::set<std::string> addresses;
      Text address(e_source_mail_identity_dup_address(identity));
      if (address && *address) addresses.insert(folded(address.get()));
      if (GHashTable* aliases = e_source_mail_identity_get_aliases_as_hash_table(identity)) {
        GHashTableIter iter;
        gpointer key = nullptr;
        g_hash_table_iter_init(&iter, aliases);
        while (g_hash_table_iter_next(&iter, &key, nullptr)) {
          if (key && *static_cast<const char*>(key)) addresses.insert(folded(static_cast<const char*>(key)));
        }
        g_hash_table_unref(aliases);
      }
      // The account an identity belongs to: its own parent, or the parent of that (the
      // collection above a mail account).
      std::string account = e_source_get_parent(source) ? e_source_get_parent(source) : "";
      accounts_[account].insert(addresses.begin(), addresses.end());
      if (!account.empty()) {
        Ref<ESource> parent(e_source_registry_ref_source(registry, account.c_str()));
        if (parent && e_source_get_parent(parent.get()))
          accounts_[e_source_get_parent(parent.get())].insert(addresses.begin(), addresses.end());
      }
      all_.insert(addresses.begin(), addresses.end());
    }
    g_list_free_full(list, g_object_unref);
    GList* collections = e_source_registry_list_sources(registry, E_SOURCE_EXTENSION_COLLECTION);
    for (GList* item = collections; item; item = item->next)
      collections_.insert(e_source_get_uid(E_SOURCE(item->data)));
    g_list_free_full(collections, g_object_unref);
  }

  std::set<std::string> of(ESource* calendar) const {
    const char* parent = e_source_get_parent(calendar);
    if (parent && collections_.count(parent)) {
      auto found = accounts_.find(parent);
      return found == accounts_.end() ? std::set<std::string>() : found->second;
    }
    return all_;
  }

 private:
  std::map<std::string, std::set<std::string>> accounts_;
  std::set<std::string> collections_;
  std::set<std::string> all_;
};

// The addresses of the user for one calendar: those of its account and its own.
std::set<std::string> userAddresses(ECalClient* client, ESource* source, const Identities& identities,
                                    GCancellable* cancellable);
Ref<ECalClient> connectCalendar(ESource* source, GCancellable* cancellable);

}  // namespace platform
