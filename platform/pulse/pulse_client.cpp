#include "platform/pulse/pulse_client.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/loader/runtime_library.h"

namespace platform::pulse {
namespace {

const Library* loadLibrary() {
  static Library functions;
  RuntimeLibrary library("libpulse.so.0", "libpulse");
  if (!library.complete()) return nullptr;
  Library& f = functions;
  library.bind(f.mainloopNew, "pa_mainloop_new");
  library.bind(f.mainloopFree, "pa_mainloop_free");
  library.bind(f.mainloopApi, "pa_mainloop_get_api");
  library.bind(f.mainloopPrepare, "pa_mainloop_prepare");
  library.bind(f.mainloopPoll, "pa_mainloop_poll");
  library.bind(f.mainloopDispatch, "pa_mainloop_dispatch");
  library.bind(f.contextNew, "pa_context_new");
  library.bind(f.contextUnref, "pa_context_unref");
  library.bind(f.contextConnect, "pa_context_connect");
  library.bind(f.contextDisconnect, "pa_context_disconnect");
  library.bind(f.contextState, "pa_context_get_state");
  library.bind(f.contextErrno, "pa_context_errno");
  library.bind(f.sourceInfoList, "pa_context_get_source_info_list");
  library.bind(f.sourceOutputInfoList, "pa_context_get_source_output_info_list");
  library.bind(f.clientInfoList, "pa_context_get_client_info_list");
  library.bind(f.operationState, "pa_operation_get_state");
  library.bind(f.operationCancel, "pa_operation_cancel");
  library.bind(f.operationUnref, "pa_operation_unref");
  library.bind(f.proplistGets, "pa_proplist_gets");
  return library.complete() ? &functions : nullptr;
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Whether a client configuration file names where to connect: a server, the local TCP port
// or the X display, or an include whose target this check does not follow.
bool configurationNamesAServer(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#' || line[start] == ';') continue;
    const std::string_view text = std::string_view(line).substr(start);
    for (std::string_view key :
         {"default-server", "auto-connect-localhost", "auto-connect-display", ".include"})
      if (text.starts_with(key)) return true;
  }
  return false;
}

// The file and the ".conf" files of its ".d" folder, as libpulse reads them.
bool configurationsNameAServer(const std::string& path) {
  if (configurationNamesAServer(path)) return true;
  DIR* folder = ::opendir((path + ".d").c_str());
  if (!folder) return false;
  bool found = false;
  while (const dirent* item = ::readdir(folder)) {
    const std::string_view name = item->d_name;
    if (name.ends_with(".conf") && configurationNamesAServer(path + ".d/" + std::string(name))) {
      found = true;
      break;
    }
  }
  ::closedir(folder);
  return found;
}

bool runtimeFolderHoldsASocket(const std::string& folder) {
  DIR* entries = ::opendir(folder.c_str());
  if (!entries) return false;
  bool found = false;
  while (const dirent* item = ::readdir(entries)) {
    const std::string_view name = item->d_name;
    if (name.ends_with("-runtime") && exists(folder + "/" + std::string(name) + "/native")) {
      found = true;
      break;
    }
  }
  ::closedir(entries);
  return found;
}

}  // namespace

const Library* library() {
  static const Library* const loaded = loadLibrary();
  return loaded;
}

bool serverMayBeThere() {
  if (const std::string server = variable("PULSE_SERVER"); !server.empty()) {
    // One local socket that is not there: connecting could only fail, after loading libpulse.
    // A list of servers, or any other kind, is libpulse's to try.
    const std::string path = server.rfind("unix:", 0) == 0 ? server.substr(5) : server;
    const bool oneSocket =
        !path.empty() && path.front() == '/' && path.find_first_of(" \t") == std::string::npos;
    return !oneSocket || exists(path);
  }
  if (!variable("PULSE_CLIENTCONFIG").empty()) return true;
  // The X display may carry a server address on its root window.
  if (!variable("DISPLAY").empty()) return true;
  std::string configHome = variable("XDG_CONFIG_HOME");
  if (configHome.empty() && !variable("HOME").empty()) configHome = variable("HOME") + "/.config";
  if (!configHome.empty() && configurationsNameAServer(configHome + "/pulse/client.conf")) return true;
  if (configurationsNameAServer("/etc/pulse/client.conf")) return true;

  if (exists("/run/pulse/native") || exists("/var/run/pulse/native")) return true;  // the system's server
  if (const std::string runtime = variable("PULSE_RUNTIME_PATH"); !runtime.empty())
    return exists(runtime + "/native");
  if (const std::string runtime = variable("XDG_RUNTIME_DIR"); !runtime.empty())
    return exists(runtime + "/pulse/native");
  // Without a runtime folder libpulse uses "<machine id>-runtime" in its configuration folder
  // (or the older ~/.pulse): any such folder with a socket counts.
  if (variable("HOME").empty()) return true;
  for (const std::string& folder : {configHome + "/pulse", variable("HOME") + "/.pulse"})
    if (runtimeFolderHoldsASocket(folder)) return true;
  return false;
}

Connection::Connection(const Library& library) : library_(library) {}

Connection::~Connection() {
  close();
}

bool Connection::ready() const {
  return context_ && library_.contextState(context_) == PA_CONTEXT_READY;
}

void Connection::close() {
  if (context_) {
    library_.contextDisconnect(context_);
    library_.contextUnref(context_);
    context_ = nullptr;
  }
  if (loop_) {
    library_.mainloopFree(loop_);
    loop_ = nullptr;
  }
}

bool Connection::open(Clock::time_point deadline) {
  if (ready()) return true;
  close();
  error_ = PA_ERR_INTERNAL;
  loop_ = library_.mainloopNew();
  if (!loop_) return false;
  context_ = library_.contextNew(library_.mainloopApi(loop_), program_invocation_short_name);
  if (!context_) {
    close();
    return false;
  }
  // No autospawn: asking who records must never start a sound server.
  if (library_.contextConnect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error_ = library_.contextErrno(context_);
    close();
    return false;
  }
  return runUntil([this] { return library_.contextState(context_) == PA_CONTEXT_READY; }, deadline);
}

bool Connection::iterate(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  const int wait = static_cast<int>(std::max<int64_t>(0, left.count()));
  if (library_.mainloopPrepare(loop_, wait) < 0) return false;
  if (library_.mainloopPoll(loop_) < 0) return errno == EINTR;
  return library_.mainloopDispatch(loop_) >= 0;
}

bool Connection::runUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  while (context_) {
    if (done()) return true;
    if (!PA_CONTEXT_IS_GOOD(library_.contextState(context_))) {
      error_ = library_.contextErrno(context_);
      break;
    }
    if (Clock::now() >= deadline) {
      error_ = PA_ERR_TIMEOUT;
      break;
    }
    if (!iterate(deadline)) {
      error_ = PA_ERR_INTERNAL;
      break;
    }
  }
  close();
  return false;
}

void Connection::refresh() {
  if (!context_) return;
  if (!iterate(Clock::now()) || !PA_CONTEXT_IS_GOOD(library_.contextState(context_))) close();
}

Operations::~Operations() {
  for (pa_operation* operation : operations_) {
    if (library_.operationState(operation) == PA_OPERATION_RUNNING) library_.operationCancel(operation);
    library_.operationUnref(operation);
  }
}

bool Operations::add(pa_operation* operation) {
  if (!operation) return false;
  operations_.push_back(operation);
  return true;
}

}  // namespace platform::pulse
