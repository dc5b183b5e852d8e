#include "platform/eds/calendar_views.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/eds/calendar_query.h"
#include "platform/eds/calendar_sources.h"
#include "platform/eds/module_seams.h"

namespace platform {
namespace {

// A live view covers more than the watched window, so that the window moving with the
// clock renews the views about once an hour, not at every read.
constexpr double viewMargin = 3600;
// Calendars that cannot be watched yet are tried again after 1, 2, 4, ... 32 seconds.
constexpr guint retryMs = 1000;
constexpr int retries = 6;

// The live side: a thread with its own context and loop that holds the registry and one
// live view per calendar over the watched window, and calls the handlers on every change.
class Watcher {
 public:
  Watcher() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
    });
  }
  // Lives as long as the process: the thread runs until the end.
  ~Watcher() = delete;

  // Any thread: the process's registry, made on the loop's thread; null when it cannot be
  // reached within its bound.
  Ref<ESourceRegistry> registry() {
    if (std::this_thread::get_id() == thread_.get_id()) {
      open();
    } else if (!opened()) {
      struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        bool over = false;
      };
      auto wait = std::make_shared<Wait>();
      invoke([wait](Watcher& self) {
        self.open();
        {
          std::lock_guard<std::mutex> lock(wait->mutex);
          wait->over = true;
        }
        wait->done.notify_all();
        // Watching begins once the registry is there, whoever asked for it first.
        self.ensureRegistry();
      });
      std::unique_lock<std::mutex> lock(wait->mutex);
      // Time for the open itself and for a job the loop may be finishing.
      wait->done.wait_for(lock, std::chrono::duration<double>(registrySeconds + calendarSeconds),
                          [&] { return wait->over; });
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return Ref<ESourceRegistry>(registry_ ? static_cast<ESourceRegistry*>(g_object_ref(registry_.get()))
                                          : nullptr);
  }

  void add(std::function<void()> handler) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handlers_.push_back(std::move(handler));
    }
    invoke(
        [](Watcher& self) {
          self.watching_ = true;
          self.ensureRegistry();
        },
        moduleSeams().watcherLateMs);
  }

  void window(Instant from, Instant to) {
    bool moved = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!covered_ || from < covered_->first || covered_->second < to) {
        covered_ = std::make_pair(from - viewMargin, to + viewMargin);
        moved = true;
      }
    }
    // A registry that could not be reached before is tried again at every read.
    if (moved) {
      invoke([](Watcher& self) {
        if (self.ensureRegistry()) self.rebuild();
      });
    } else {
      invoke([](Watcher& self) { self.ensureRegistry(); });
    }
  }

  void refresh() {
    invoke([](Watcher& self) {
      if (self.ensureRegistry() && self.calendars_.empty()) self.rebuild();
      for (auto& [uid, calendar] : self.calendars_) {
        EClient* client = E_CLIENT(calendar.client.get());
        if (e_client_check_refresh_supported(client)) e_client_refresh(client, nullptr, nullptr, nullptr);
      }
    });
  }

 private:
  struct Live {
    Ref<ECalClient> client;
    Ref<ECalClientView> view;
  };

  // Runs `job` on the loop's thread, after `laterMs` when given.
  void invoke(std::function<void(Watcher&)> job, guint laterMs = 0) {
    struct Call {
      Watcher* self;
      std::function<void(Watcher&)> job;
    };
    GSource* source = laterMs ? g_timeout_source_new(laterMs) : g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* call = static_cast<Call*>(data);
          call->job(*call->self);
          return G_SOURCE_REMOVE;
        },
        new Call{this, std::move(job)}, [](gpointer data) { delete static_cast<Call*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  void notify() {
    std::vector<std::function<void()>> handlers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handlers = handlers_;
    }
    for (auto& handler : handlers) handler();
  }

  static void onObjects(ECalClientView*, gpointer, gpointer data) { static_cast<Watcher*>(data)->notify(); }

  static void onSource(ESourceRegistry*, ESource* source, gpointer data) {
    if (!e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR)) return;
    auto* self = static_cast<Watcher*>(data);
    self->notify();
    self->retries_ = 0;
    self->rebuild();
  }

  static void onSourceChanged(ESourceRegistry*, ESource* source, gpointer data) {
    // A new name or colour changes what is reported, not which calendars are watched.
    if (e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR)) static_cast<Watcher*>(data)->notify();
  }

  bool opened() {
    std::lock_guard<std::mutex> lock(mutex_);
    return registry_ != nullptr;
  }

  // Thread of the loop: makes the registry when there is none yet.
  void open() {
    if (registry_) return;
    Ref<ESourceRegistry> registry = openRegistry();
    std::lock_guard<std::mutex> lock(mutex_);
    registry_ = std::move(registry);
  }

  // Thread of the loop: whether the registry is there; once watching, the first time it is,
  // its signals are taken and the views built.
  bool ensureRegistry() {
    open();
    if (!registry_) return false;
    if (watching_ && !heard_) {
      heard_ = true;
      for (const char* signal : {"source-added", "source-removed", "source-enabled", "source-disabled"})
        g_signal_connect(registry_.get(), signal, G_CALLBACK(onSource), this);
      g_signal_connect(registry_.get(), "source-changed", G_CALLBACK(onSourceChanged), this);
      rebuild();
    }
    return true;
  }

  // Thread of the loop: a client for every enabled calendar and, once the window is known,
  // a live view over it; calendars that went are dropped.
  // Returns how many calendars it connected anew.
  int rebuild() {
    if (!registry_) return 0;
    std::optional<std::pair<Instant, Instant>> window;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      window = covered_;
    }
    std::map<std::string, Live> kept;
    int fresh = 0;
    bool missing = false;
    for (const Ref<ESource>& source : enabledCalendars(registry_.get())) {
      const std::string uid = e_source_get_uid(source.get());
      Live live;
      if (auto found = calendars_.find(uid); found != calendars_.end()) {
        live.client = std::move(found->second.client);
        if (found->second.view && window == viewWindow_) live.view = std::move(found->second.view);
      }
      if (!live.client) {
        Deadline deadline(calendarSeconds);
        live.client = connectCalendar(source.get(), deadline.get());
        if (!live.client) {
          missing = true;
          continue;
        }
        e_cal_client_set_default_timezone(live.client.get(), localZone());
        ++fresh;
      }
      if (!live.view && window) {
        live.view = startView(live.client.get(), *window);
        missing = missing || !live.view;
      }
      kept.emplace(uid, std::move(live));
    }
    for (auto& [uid, old] : calendars_) {
      if (old.view) e_cal_client_view_stop(old.view.get(), nullptr);
    }
    calendars_ = std::move(kept);
    viewWindow_ = window;
    // A calendar the factory cannot open yet (one just made, say) is tried again a few times,
    // each time later; the read that follows one that comes covers what changed meanwhile.
    if (!missing) {
      retries_ = 0;
    } else if (!retrying_ && retries_ < retries) {
      retrying_ = true;
      invoke(
          [](Watcher& self) {
            self.retrying_ = false;
            if (self.rebuild() > 0) self.notify();
          },
          retryMs << retries_++);
    }
    return fresh;
  }

  Ref<ECalClientView> startView(ECalClient* client, std::pair<Instant, Instant> window) {
    Text query(serverRange(window.first, window.second));
    Deadline deadline(calendarSeconds);
    ECalClientView* view = nullptr;
    GError* error = nullptr;
    if (!e_cal_client_get_view_sync(client, query.get(), &view, deadline.get(), &error)) {
      g_clear_error(&error);
      return nullptr;
    }
    Ref<ECalClientView> live(view);
    // Only changes matter: what the view holds at the start is read by the query.
    e_cal_client_view_set_flags(view, E_CAL_CLIENT_VIEW_FLAGS_NONE, nullptr);
    GSList* fields = g_slist_append(nullptr, const_cast<char*>("UID"));
    e_cal_client_view_set_fields_of_interest(view, fields, nullptr);
    g_slist_free(fields);
    for (const char* signal : {"objects-added", "objects-modified", "objects-removed"})
      g_signal_connect(view, signal, G_CALLBACK(onObjects), this);
    e_cal_client_view_start(view, &error);
    if (error) {
      g_clear_error(&error);
      return nullptr;
    }
    return live;
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::function<void()>> handlers_;         // guarded by mutex_
  std::optional<std::pair<Instant, Instant>> covered_;  // guarded by mutex_
  // Written by the loop's thread only, under mutex_; read there without it.
  Ref<ESourceRegistry> registry_;
  // The loop's thread only.
  bool watching_ = false;  // a change handler is registered
  bool heard_ = false;     // the registry's signals are connected
  int retries_ = 0;        // of calendars that could not be watched, since the last change
  bool retrying_ = false;  // a retry is scheduled
  std::map<std::string, Live> calendars_;
  std::optional<std::pair<Instant, Instant>> viewWindow_;
};

Watcher& watcher() {
  static Watcher* instance = new Watcher();
  return *instance;
}

}  // namespace

Ref<ESourceRegistry> sharedRegistry() {
  return watcher().registry();
}

void addChangeHandler(std::function<void()> handler) {
  watcher().add(std::move(handler));
}

void watchCalendarWindow(Instant from, Instant to) {
  watcher().window(from, to);
}

void refreshCalendars() {
  watcher().refresh();
}

}  // namespace platform
