// The application of a process on a Linux desktop, against the one system call every answer
// needs at least: readlink of /proc/PID/exe. A process seen before (its answer kept) should cost
// about two such calls; an unseen one a few more, for its sandbox, cgroup and executable reads.
// The entries are this machine's, with one application of the probe program added in front.

#include <unistd.h>

#include <filesystem>

#include <benchmark/benchmark.h>

#include "platform/desktop_applications.h"
#include "testing/environment.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/service.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One process of the probe program installed as an application, for the whole run.
struct Probe {
  testing_support::TempDir temp;
  fs::path program = temp / "opt/probe/probe";
  testing_support::Service process;
  pid_t pid = 0;
  platform::DesktopFolders folders;

  Probe() {
    fs::create_directories(program.parent_path());
    fs::create_directories(temp / "applications");
    fs::copy_file(testing_support::program("desktop_probe"), program);
    fs::permissions(program, fs::perms::owner_all);
    testing_support::writeFile(
        temp / "applications/kavri-probe.desktop",
        "[Desktop Entry]\nType=Application\nName=Probe\nExec=" + program.string() + "\n");
    process = testing_support::Service::start({program.string()}, testing_support::Environment::isolated(),
                                              "/dev/null");
    pid = process.pid();
    folders = platform::desktopFoldersFromEnvironment();
    folders.applications.insert(folders.applications.begin(), (temp / "applications").string());
  }
};

Probe& probe() {
  static Probe running;
  return running;
}

void check(benchmark::State& state, const std::optional<platform::DesktopApplication>& app) {
  if (!app || app->name != "Probe") state.SkipWithError("the probe was not named");
}

void BM_ReadlinkExe(benchmark::State& state) {
  const std::string link = "/proc/" + std::to_string(probe().pid) + "/exe";
  char buffer[4096];
  for (auto _ : state) benchmark::DoNotOptimize(::readlink(link.c_str(), buffer, sizeof buffer));
}
BENCHMARK(BM_ReadlinkExe);

void BM_ApplicationOfSeenProcess(benchmark::State& state) {
  auto apps = platform::desktopApplications(probe().folders);
  check(state, apps->applicationOf(probe().pid));
  for (auto _ : state) benchmark::DoNotOptimize(apps->applicationOf(probe().pid));
}
BENCHMARK(BM_ApplicationOfSeenProcess);

void BM_ApplicationOfUnseenProcess(benchmark::State& state) {
  auto apps = platform::desktopApplications(probe().folders, false);
  check(state, apps->applicationOf(probe().pid));
  for (auto _ : state) benchmark::DoNotOptimize(apps->applicationOf(probe().pid));
}
BENCHMARK(BM_ApplicationOfUnseenProcess);

// The index itself, read once per change of the folders.
void BM_ReadEntries(benchmark::State& state) {
  for (auto _ : state) {
    auto apps = platform::desktopApplications(probe().folders);
    benchmark::DoNotOptimize(apps->nameOf("/"));
  }
}
BENCHMARK(BM_ReadEntries);

}  // namespace
