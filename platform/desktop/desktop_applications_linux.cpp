// The application a process belongs to on a Linux desktop: its sandbox, its executable and its
// app scope, against the session's desktop entries (the rule is written in the header).

#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/desktop/bounded_read.h"
#include "platform/desktop/entry_index.h"
#include "platform/desktop/sandbox_ids.h"
#include "platform/desktop_applications.h"
#include "platform/process_paths.h"

namespace platform {
namespace {

using desktop::Index;
using desktop::Scope;

// Reads of a process's own files: the sandbox description and the cgroup list are small.
constexpr size_t maxInfoBytes = 64 * 1024;
constexpr size_t maxCgroupBytes = 16 * 1024;
constexpr size_t maxStatBytes = 4096;
// How many answers (each with a pidfd) are kept before they are all dropped: processes come and
// go, and the descriptors are few.
constexpr size_t maxCached = 256;
// How far up the parents the first process of an app scope is looked for.
constexpr int maxHops = 64;

struct ProcessStat {
  int parent = 0;
  unsigned long long start = 0;  // clock ticks since boot: a reused pid starts later
};

std::optional<ProcessStat> statOf(const std::string& dir) {
  const std::optional<BoundedText> read = readBounded(dir + "/stat", maxStatBytes);
  if (!read) return std::nullopt;
  // "pid (comm) state ppid ...": comm may hold anything, ')' included, so fields start after
  // the last ')'.
  const std::string& text = read->text;
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcessStat stat;
  size_t field = 2;  // the one closed
  const char* at = text.data() + close + 1;
  const char* end = text.data() + text.size();
  while (at < end && field < 22) {
    while (at < end && *at == ' ') ++at;
    const char* word = at;
    while (at < end && *at != ' ') ++at;
    ++field;
    if (field == 4 && std::from_chars(word, at, stat.parent).ec != std::errc()) return std::nullopt;
    if (field == 22 && std::from_chars(word, at, stat.start).ec != std::errc()) return std::nullopt;
  }
  if (field < 22) return std::nullopt;
  return stat;
}

std::optional<std::string> executableOf(const std::string& dir) {
  char buffer[pathBufferSize];
  const ssize_t length = ::readlink((dir + "/exe").c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return std::nullopt;
  std::string path(buffer, static_cast<size_t>(length));
  // A program replaced by an upgrade while it runs still is the program of its old path.
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) path.resize(path.size() - deleted.size());
  }
  return path;
}

// Through the system call: glibc 2.36's <sys/pidfd.h> declares its wrapper without C linkage.
int pidfdOf(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

std::string textOf(const std::optional<BoundedText>& read) {
  return read ? read->text : std::string();
}

class LinuxDesktopApplications final : public DesktopApplications {
 public:
  LinuxDesktopApplications(DesktopFolders folders, bool keepAnswers)
      : folders_(std::move(folders)), keepAnswers_(keepAnswers) {}

  ~LinuxDesktopApplications() override { forgetAll(); }
  LinuxDesktopApplications(const LinuxDesktopApplications&) = delete;
  LinuxDesktopApplications& operator=(const LinuxDesktopApplications&) = delete;

  std::optional<DesktopApplication> applicationOf(int pid) override {
    if (pid <= 0) return std::nullopt;
    const std::string dir = folders_.proc + "/" + std::to_string(pid);
    const std::lock_guard<std::mutex> lock(mutex_);
    refresh();
    if (const auto found = cache_.find(pid); found != cache_.end()) {
      if (found->second.generation == generation_ && same(found->second, dir)) return found->second.answer;
      if (found->second.process >= 0) ::close(found->second.process);
      cache_.erase(found);
    }
    // Held from before the first read, the process's handle tells whether the process read is
    // still the one of this pid when the reading is done.
    Cached fresh;
    fresh.generation = generation_;
    fresh.process = folders_.proc == "/proc" ? pidfdOf(pid) : -1;
    if (fresh.process < 0) {
      const std::optional<ProcessStat> stat = statOf(dir);
      if (!stat) return std::nullopt;  // gone, or never there
      fresh.start = stat->start;
    }
    fresh.answer = compute(dir);
    // The process may have ended, and its pid been taken, while it was read: keep nothing then.
    if (!keepAnswers_ || !same(fresh, dir)) {
      if (fresh.process >= 0) ::close(fresh.process);
      return fresh.answer;
    }
    if (cache_.size() >= maxCached) forgetAll();
    return cache_.emplace(pid, std::move(fresh)).first->second.answer;
  }

  std::optional<std::string> nameOf(const std::string& entryPath) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    refresh();
    std::optional<DesktopApplication> app = index_->byEntryPath(entryPath);
    if (!app) return std::nullopt;
    return std::move(app->name);
  }

 private:
  struct Cached {
    unsigned long long start = 0;
    unsigned long generation = 0;
    int process = -1;  // a pidfd of the process, where the system gives one
    std::optional<DesktopApplication> answer;
  };

  // Whether the process an answer was read from still holds its pid. A pidfd answers without
  // reading /proc (a pid is not reused while its process lives); else the start time decides.
  static bool same(const Cached& cached, const std::string& dir) {
    if (cached.process >= 0) {
      pollfd ended{cached.process, POLLIN, 0};
      return ::poll(&ended, 1, 0) == 0;
    }
    const std::optional<ProcessStat> stat = statOf(dir);
    return stat && stat->start == cached.start;
  }

  void forgetAll() {
    for (const auto& [pid, cached] : cache_) {
      if (cached.process >= 0) ::close(cached.process);
    }
    cache_.clear();
  }

  void refresh() {
    if (index_ && !index_->stale()) return;
    index_ = std::make_unique<Index>(folders_);
    ++generation_;
  }

  std::optional<DesktopApplication> compute(const std::string& dir) const {
    // 1. Sandboxes: every process inside one is that application's, whatever it runs.
    if (const std::optional<BoundedText> info = readBounded(dir + "/root/.flatpak-info", maxInfoBytes)) {
      if (std::optional<std::string> id = desktop::flatpakId(info->text)) return index_->byId(*id);
    }
    const Scope scope = desktop::scopeOf(textOf(readBounded(dir + "/cgroup", maxCgroupBytes)));
    if (scope.snapId) return index_->byId(*scope.snapId);
    // 2. The executable, with the app scope's ids winning ties.
    const std::optional<std::string> executable = executableOf(dir);
    if (!executable) return std::nullopt;
    if (std::optional<DesktopApplication> app = index_->byExecutable(*executable, scope.appIds)) return app;
    // 3. The app scope alone, for the program the scope was started with.
    if (scope.appScope.empty()) return std::nullopt;
    std::optional<DesktopApplication> named;
    for (const std::string& id : scope.appIds) {
      if ((named = index_->byId(id))) break;
    }
    if (!named) return std::nullopt;
    const std::optional<std::string> first = firstOfScope(dir, scope.appScope);
    if (!first || executableOf(*first) != executable) return std::nullopt;
    return named;
  }

  // The process folder of the first process of the app scope `dir`'s process is in: the
  // nearest ancestor (or itself) whose parent is outside the scope.
  std::optional<std::string> firstOfScope(std::string dir, const std::string& appScope) const {
    for (int hop = 0; hop < maxHops; ++hop) {
      const std::optional<ProcessStat> stat = statOf(dir);
      if (!stat) return std::nullopt;
      if (stat->parent <= 1) return dir;
      const std::string parent = folders_.proc + "/" + std::to_string(stat->parent);
      if (desktop::scopeOf(textOf(readBounded(parent + "/cgroup", maxCgroupBytes))).appScope != appScope)
        return dir;
      dir = parent;
    }
    return std::nullopt;
  }

  const DesktopFolders folders_;
  const bool keepAnswers_;
  std::mutex mutex_;  // the running-application source and the process paths may share one
  std::unique_ptr<Index> index_;
  unsigned long generation_ = 0;
  std::unordered_map<int, Cached> cache_;
};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

DesktopFolders desktopFoldersFromEnvironment() {
  DesktopFolders folders;
  folders.home = environment("HOME");
  if (folders.home.empty()) {
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) folders.home = user->pw_dir;
  }
  std::string dataHome = environment("XDG_DATA_HOME");
  if (dataHome.empty() || dataHome[0] != '/')
    dataHome = folders.home.empty() ? "" : folders.home + "/.local/share";
  if (!dataHome.empty()) folders.applications.push_back(dataHome + "/applications");
  std::string dataDirs = environment("XDG_DATA_DIRS");
  if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
  for (size_t at = 0; at <= dataDirs.size();) {
    const size_t colon = std::min(dataDirs.find(':', at), dataDirs.size());
    const std::string dir = dataDirs.substr(at, colon - at);
    if (!dir.empty() && dir[0] == '/') folders.applications.push_back(dir + "/applications");
    at = colon + 1;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    folders.locale = environment(name);
    if (!folders.locale.empty()) break;
  }
  folders.path = environment("PATH");
  if (folders.path.empty()) folders.path = "/usr/local/bin:/usr/bin:/bin";
  return folders;
}

std::unique_ptr<DesktopApplications> desktopApplications(DesktopFolders folders, bool keepAnswers) {
  return std::make_unique<LinuxDesktopApplications>(std::move(folders), keepAnswers);
}

std::unique_ptr<DesktopApplications> systemDesktopApplications() {
  return desktopApplications(desktopFoldersFromEnvironment());
}

}  // namespace platform
