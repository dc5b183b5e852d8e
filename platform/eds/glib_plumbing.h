#pragma once
// The GLib plumbing of the calendar module: owning pointers for GLib's objects, errors and
// texts; a cancellable that expires; a private main context; the session bus within a bound.

#include <gio/gio.h>
#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {

template <typename T>
struct Unref {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref<T>>;

struct FreeError {
  void operator()(GError* error) const { g_error_free(error); }
};

struct FreeText {
  void operator()(gchar* text) const { g_free(text); }
};
using Text = std::unique_ptr<gchar, FreeText>;

inline std::optional<std::string> present(const char* text) {
  if (!text) return std::nullopt;
  return std::string(text);
}

// A cancellable that cancels itself `seconds` after it was made, unless it went first.
class Deadline {
 public:
  explicit Deadline(double seconds) : cancellable_(g_cancellable_new()) {
    GCancellable* cancellable = cancellable_.get();
    timer_ = std::thread([this, cancellable, seconds] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; }))
        g_cancellable_cancel(cancellable);
    });
  }
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    timer_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* get() const { return cancellable_.get(); }
  bool expired() const { return g_cancellable_is_cancelled(cancellable_.get()); }

 private:
  Ref<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread timer_;
};

// Makes a fresh context the thread's default while it lives: the client objects made under
// it send their signals there, not to the global default context that nobody turns here.
class PrivateContext {
 public:
  PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~PrivateContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;

 private:
  GMainContext* context_;
};

// The session bus connection, shared with the client libraries, or null when it is not there
// within `seconds`. The library's wait for the bus's answer to Hello ignores cancellation, so
// the connection is made on the library's thread and waited for only until then; one that
// comes later is left to it.
Ref<GDBusConnection> sessionBus(double seconds);

}  // namespace platform
