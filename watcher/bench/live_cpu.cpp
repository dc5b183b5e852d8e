// bench_live_cpu: what live watching costs a real desktop. On a private desktop with Chromium showing
// the fixture call page of 12 tiles, it measures the browser's processor time over a stretch
// without voxtrail (the baseline), then over a stretch of the same length with `voxtrail`
// watching the call, and prints both, voxtrail's own time, and that of the desktop's other
// services (the session and accessibility buses, the registry), each in percent of one core.
//
// usage: bench_live_cpu [SECONDS [LOG]] [--against VOXTRAIL | --before VOXTRAIL] [--firefox]
//                 [--meet | --plain] [--chat N]
//   (default 30 seconds; LOG: voxtrail's debug log file; --firefox: Firefox ESR in place of
//   Chromium; --meet: the page built the way the Meet client builds it, twelve in the call;
//   --plain: the page of plain boxes, whose tiles Firefox shows side by side in the grid;
//   --chat N: the fixture page with a chat of N messages beside the call). With --against,
//   another build of voxtrail watches the same call at the same time, and the two are compared: on a machine
//   whose speed drifts, only a comparison within one stretch tells which costs less. With
//   --before, the other build watches on its own first, each stretch with a baseline of its
//   own just before it, so that both have the browser's extra to themselves.
//   Each watcher's lag from a change of speaker on the page to its "speaker" line is printed
//   too (from the page's schedule to the poll that reported it).

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/browser.h"
#include "testing/environment.h"
#include "testing/live_program.h"
#include "testing/process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::BrowserDesktop;
using testing_support::CallPage;

struct Times {
  std::map<pid_t, long> browser, services;  // clock ticks of user and system time, per process
};

// Process id, process group and clock ticks of one process; false when it went.
bool stat(pid_t pid, pid_t& group, long& ticks) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long values[16] = {};
  // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
  for (int i = 0; i < 13 && fields >> field; ++i)
    if (i > 0) values[i] = std::atol(field.c_str());
  group = static_cast<pid_t>(values[2]);
  ticks = values[11] + values[12];
  return true;
}

bool inHome(pid_t pid, const std::string& entry) {
  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  for (std::string variable; std::getline(environ, variable, '\0');)
    if (variable == entry) return true;
  return false;
}

Times sample(const std::string& homeEntry, pid_t browserGroup, const std::vector<pid_t>& skip) {
  Times times;
  DIR* proc = ::opendir("/proc");
  while (const dirent* item = proc ? ::readdir(proc) : nullptr) {
    char* end = nullptr;
    const long pid = std::strtol(item->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == ::getpid() ||
        std::find(skip.begin(), skip.end(), static_cast<pid_t>(pid)) != skip.end())
      continue;
    pid_t group = 0;
    long ticks = 0;
    if (!stat(static_cast<pid_t>(pid), group, ticks)) continue;
    // The browser rewrites its processes' titles over their environment, so its processes
    // are known by their group.
    if (group == browserGroup)
      times.browser[static_cast<pid_t>(pid)] = ticks;
    else if (inHome(static_cast<pid_t>(pid), homeEntry))
      times.services[static_cast<pid_t>(pid)] = ticks;
  }
  if (proc) ::closedir(proc);
  return times;
}

// Ticks spent between two samples by the processes of the later one.
long spent(const std::map<pid_t, long>& before, const std::map<pid_t, long>& after) {
  long total = 0;
  for (const auto& [pid, ticks] : after) {
    const auto it = before.find(pid);
    total += ticks - (it == before.end() ? 0 : it->second);
  }
  return total;
}

double percent(long ticks, std::chrono::duration<double> wall) {
  return 100.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall.count();
}

long selfTicks(pid_t pid) {
  pid_t group = 0;
  long ticks = 0;
  return stat(pid, group, ticks) ? ticks : 0;
}

// Starts a watcher and waits until it has found the call; null (with a message) when it did not.
std::unique_ptr<testing_support::LiveProgram> watching(const std::vector<std::string>& command,
                                                       BrowserDesktop& desktop, const char* errors) {
  auto watcher = std::make_unique<testing_support::LiveProgram>(command, desktop.environment(),
                                                                desktop.home().root() / errors);
  for (auto line = watcher->nextLine(30s); line; line = watcher->nextLine(30s))
    if (line->find("\"meet\"") != std::string::npos) return watcher;
  std::fprintf(stderr, "bench_live_cpu: %s found no call: %s\n", command[0].c_str(),
               watcher->errorOutput().c_str());
  return nullptr;
}

// The lags, in seconds, from a change of speaker on the page to the poll that reported it,
// of the "speaker" lines that named whoever the schedule had speaking then.
std::vector<double> speakerLags(const std::vector<std::string>& lines, const CallPage& page) {
  std::vector<double> lags;
  for (const std::string& line : lines) {
    if (line.find("\"speaker\"") == std::string::npos) continue;
    const size_t atKey = line.find("\"at\":");
    const size_t nameKey = line.find("\"name\":\"");
    if (atKey == std::string::npos || nameKey == std::string::npos) continue;
    const int64_t at = std::atoll(line.c_str() + atKey + 5);
    const size_t from = nameKey + 8;
    const std::string name = line.substr(from, line.find('"', from) - from);
    if (name != page.speakerAt(at)) continue;
    lags.push_back(static_cast<double>(at % page.slot) / 1000.0);
  }
  std::sort(lags.begin(), lags.end());
  return lags;
}

void printLags(const char* who, const std::vector<std::string>& lines, const CallPage& page) {
  const std::vector<double> lags = speakerLags(lines, page);
  if (lags.empty()) {
    std::printf("%-28s no speaker named as scheduled\n", who);
    return;
  }
  std::printf("%-28s median %.2f s, %.2f-%.2f s over %zu changes\n", who, lags[lags.size() / 2], lags.front(),
              lags.back(), lags.size());
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::isolateThisProcess();  // as the tests are run: no session of the user's is reached
  std::vector<std::string> positional;
  std::optional<std::string> against, previous;
  testing_support::BrowserOptions options;
  bool meet = false, plain = false;
  int chat = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--firefox") {
      options.kind = testing_support::BrowserKind::firefox;
    } else if (std::string_view(argv[i]) == "--meet") {
      meet = true;
    } else if (std::string_view(argv[i]) == "--plain") {
      plain = true;
    } else if (std::string_view(argv[i]) == "--against" && i + 1 < argc) {
      against = argv[++i];
    } else if (std::string_view(argv[i]) == "--before" && i + 1 < argc) {
      previous = argv[++i];
    } else if (std::string_view(argv[i]) == "--chat" && i + 1 < argc) {
      chat = std::atoi(argv[++i]);
    } else {
      positional.push_back(argv[i]);
    }
  }
  const int seconds = positional.empty() ? 30 : std::atoi(positional[0].c_str());
  if (seconds <= 0 || positional.size() > 2 || chat < 0 || (against && previous) || (meet && plain)) {
    std::fputs(
        "usage: bench_live_cpu [SECONDS [LOG]] [--against VOXTRAIL | --before VOXTRAIL] [--firefox] "
        "[--meet | --plain] [--chat N]\n",
        stderr);
    return 2;
  }
  BrowserDesktop desktop(options);
  if (desktop.unavailable()) {
    std::fprintf(stderr, "bench_live_cpu: no browser desktop: %s\n", desktop.unavailable()->c_str());
    return 1;
  }
  CallPage page;
  page.names = {"Alice Smith", "Bob Martin",  "Chen Wei",  "Emma Brown",   "Farid Haddad", "Grace Kim",
                "Hugo Silva",  "Ines Moreau", "Jon Olsen", "Kaito Tanaka", "Lena Vogel"};
  if (meet) {
    page.fixture = "meet/call.html";
    page.names.push_back("Mia Costa");
    page.extra = {{"state", "many"}, {"visible", "8"}};
  }
  page.messages = chat;
  if (plain) page.fixture = "plain/call.html";
  if (!desktop.openCall(page)) {
    std::fputs("bench_live_cpu: the call page did not load\n", stderr);
    return 1;
  }
  const std::string homeEntry = "HOME=" + desktop.home().home().string();
  const pid_t browser = desktop.browser().pid();
  std::this_thread::sleep_for(5s);  // the page settles

  const auto measure = [&](const std::vector<pid_t>& watchers, long& browserTicks, long& serviceTicks,
                           std::chrono::duration<double>& wall) {
    const Times before = sample(homeEntry, browser, watchers);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Times after = sample(homeEntry, browser, watchers);
    wall = std::chrono::steady_clock::now() - start;
    browserTicks = spent(before.browser, after.browser);
    serviceTicks = spent(before.services, after.services);
  };

  // The other build first, on its own, against a baseline of its own.
  struct Alone {
    long voxtrail = 0, baseBrowser = 0, browser = 0;
    std::chrono::duration<double> baseWall{}, wall{};
    std::vector<std::string> lines;
  };
  std::optional<Alone> earlier;
  if (previous) {
    Alone a;
    long ignored = 0;
    measure({}, a.baseBrowser, ignored, a.baseWall);
    const std::unique_ptr<testing_support::LiveProgram> first = watching({*previous}, desktop, "before.err");
    if (!first) return 1;
    const long ticks = selfTicks(first->pid());
    measure({first->pid()}, a.browser, ignored, a.wall);
    a.voxtrail = selfTicks(first->pid()) - ticks;
    while (first->nextLine(0ms)) {
    }
    a.lines = first->lines();
    first->closeInput();
    first->wait(5s);
    earlier = std::move(a);
  }

  long baseBrowser = 0, baseServices = 0;
  std::chrono::duration<double> baseWall{};
  measure({}, baseBrowser, baseServices, baseWall);

  std::vector<std::string> command{testing_support::program("voxtrail")};
  if (positional.size() > 1) command.insert(command.end(), {"--log", positional[1]});
  // Watching starts with the call found; the stretch begins there.
  const std::unique_ptr<testing_support::LiveProgram> voxtrail = watching(command, desktop, "voxtrail.err");
  if (!voxtrail) return 1;
  std::unique_ptr<testing_support::LiveProgram> other;
  if (against && !(other = watching({*against}, desktop, "other.err"))) return 1;
  std::vector<pid_t> watchers{voxtrail->pid()};
  if (other) watchers.push_back(other->pid());
  long watchBrowser = 0, watchServices = 0;
  std::chrono::duration<double> watchWall{};
  const long voxtrailBefore = selfTicks(voxtrail->pid());
  const long otherBefore = other ? selfTicks(other->pid()) : 0;
  measure(watchers, watchBrowser, watchServices, watchWall);
  const long voxtrailTicks = selfTicks(voxtrail->pid()) - voxtrailBefore;
  const long otherTicks = other ? selfTicks(other->pid()) - otherBefore : 0;
  size_t speakers = 0;
  while (voxtrail->nextLine(0ms)) {
  }
  for (const std::string& line : voxtrail->lines()) speakers += line.find("\"speaker\"") != std::string::npos;
  for (testing_support::LiveProgram* watcher : {voxtrail.get(), other.get()}) {
    if (!watcher) continue;
    watcher->closeInput();
    watcher->wait(5s);
  }

  std::printf(
      "bench_live_cpu: %d s each, a call page of %zu tiles%s, %zu speaker events while measured or before\n",
      seconds, meet ? size_t{8} : page.names.size() + 1,
      chat > 0 ? (" beside a chat of " + std::to_string(chat) + " messages").c_str() : "", speakers);
  if (earlier) {
    const double alone = percent(earlier->baseBrowser, earlier->baseWall);
    const double own = percent(earlier->voxtrail, earlier->wall);
    const double extra = percent(earlier->browser, earlier->wall) - alone;
    std::printf("before (%s), on its own:\n", previous->c_str());
    std::printf("  voxtrail                  %6.2f %% of a core\n", own);
    std::printf("  browser without voxtrail  %6.2f %%\n", alone);
    std::printf("  browser extra             %6.2f %%\n", extra);
    std::printf("  (voxtrail + extra) / alone %5.2f\n", (own + extra) / std::max(0.01, alone));
    printLags("  speaker lag", earlier->lines, page);
    std::printf("this one, on its own:\n");
  }
  std::printf("voxtrail                    %6.2f %% of a core\n", percent(voxtrailTicks, watchWall));
  if (other) {
    // Both watched at once: the browser's figures below are for the two together.
    std::printf("the other voxtrail          %6.2f %% of a core (%s)\n", percent(otherTicks, watchWall),
                against->c_str());
    std::printf("this one over the other     %6.3f\n",
                static_cast<double>(voxtrailTicks) / static_cast<double>(std::max(1L, otherTicks)));
  }
  std::printf("browser without voxtrail    %6.2f %%\n", percent(baseBrowser, baseWall));
  std::printf("browser with voxtrail       %6.2f %%\n", percent(watchBrowser, watchWall));
  std::printf("browser extra               %6.2f %%\n",
              percent(watchBrowser, watchWall) - percent(baseBrowser, baseWall));
  std::printf("desktop services without    %6.2f %%\n", percent(baseServices, baseWall));
  std::printf("desktop services with       %6.2f %%\n", percent(watchServices, watchWall));
  if (!other) {
    const double alone = percent(baseBrowser, baseWall);
    std::printf("(voxtrail + extra) / alone  %6.2f\n",
                (percent(voxtrailTicks, watchWall) + percent(watchBrowser, watchWall) - alone) /
                    std::max(0.01, alone));
  }
  printLags("speaker lag", voxtrail->lines(), page);
  return 0;
}
