#pragma once
// The sound server of a Linux desktop (PulseAudio, or PipeWire through pipewire-pulse), spoken
// to through libpulse. The library is loaded at run time, the first time a server is asked:
// it pulls in some thirty shared libraries, which a program that never asks (or that asks
// where no server runs) must not pay for at start-up, and a system without it still runs the
// programs, as one without a sound server.
//
// Every wait here has a deadline: a server that stalls costs at most the caller's bound,
// after which the connection is dropped. The main loop is libpulse's plain one, driven by
// the caller: no thread is ever started.

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>

#include <chrono>
#include <functional>
#include <vector>

namespace platform::pulse {

// The libpulse functions used here, typed by the library's own declarations.
struct Library {
  decltype(&pa_mainloop_new) mainloopNew;
  decltype(&pa_mainloop_free) mainloopFree;
  decltype(&pa_mainloop_get_api) mainloopApi;
  decltype(&pa_mainloop_prepare) mainloopPrepare;
  decltype(&pa_mainloop_poll) mainloopPoll;
  decltype(&pa_mainloop_dispatch) mainloopDispatch;
  decltype(&pa_context_new) contextNew;
  decltype(&pa_context_unref) contextUnref;
  decltype(&pa_context_connect) contextConnect;
  decltype(&pa_context_disconnect) contextDisconnect;
  decltype(&pa_context_get_state) contextState;
  decltype(&pa_context_errno) contextErrno;
  decltype(&pa_context_get_source_info_list) sourceInfoList;
  decltype(&pa_context_get_source_output_info_list) sourceOutputInfoList;
  decltype(&pa_context_get_client_info_list) clientInfoList;
  decltype(&pa_operation_get_state) operationState;
  decltype(&pa_operation_cancel) operationCancel;
  decltype(&pa_operation_unref) operationUnref;
  decltype(&pa_proplist_gets) proplistGets;
};

// The library, loaded once for the process (and never unloaded); null when it is missing.
const Library* library();

// Whether any place where libpulse looks for a server may hold one: a server named by the
// environment, the client configuration or the X display, or a socket at the user's or the
// system's default path. False only when a connection would surely find nothing, so a
// caller may then answer without loading the library.
bool serverMayBeThere();

using Clock = std::chrono::steady_clock;

// One connection to the session's sound server, never autospawning one.
class Connection {
 public:
  explicit Connection(const Library& library);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects when not connected, waiting at most until `deadline`; true once ready. A failed
  // or given-up attempt leaves nothing behind; `error()` then tells why (a libpulse error code,
  // PA_ERR_TIMEOUT when the deadline passed).
  bool open(Clock::time_point deadline);
  // Drives the connection until `done` answers true; false when the deadline passed or the
  // connection failed first (it is then closed).
  bool runUntil(const std::function<bool()>& done, Clock::time_point deadline);
  // Handles what the server has sent meanwhile without waiting: a server that went away
  // since the last use is noticed here.
  void refresh();
  bool ready() const;
  void close();

  pa_context* context() const { return context_; }
  const Library& functions() const { return library_; }
  int error() const { return error_; }

 private:
  // One round of the main loop, waiting at most until `deadline`; false on a loop error.
  bool iterate(Clock::time_point deadline);

  const Library& library_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  int error_ = 0;
};

// The operations of one round of queries, cancelled and released together.
class Operations {
 public:
  explicit Operations(const Library& library) : library_(library) {}
  ~Operations();
  Operations(const Operations&) = delete;
  Operations& operator=(const Operations&) = delete;
  // Keeps an operation; false when it is null (the request could not be sent).
  bool add(pa_operation* operation);

 private:
  const Library& library_;
  std::vector<pa_operation*> operations_;
};

}  // namespace platform::pulse
