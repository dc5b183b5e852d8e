// One reading of the microphone users against a private sound server with 10 capture streams
// connected (10 processes of one application), measured in the same run as the baseline: one
// bare libpulse connect-and-list of the same server (connect, list the source outputs,
// disconnect), as a program that asks once would do it.
//
// usage: bench_mic_apps [--server=pipewire] [benchmark options]   (default: PulseAudio)

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "capture/microphone.h"
#include "platform/audio_processes.h"
#include "platform/process_paths.h"
#include "testing/desktop.h"
#include "testing/environment.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/service.h"
#include "testing/sound_server.h"
#include "testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int streams = 10;

// The baseline: what a one-shot client costs for the same list.
bool bareConnectAndList() {
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "bench");
  struct Counts {
    int listed = -1;
    bool done = false;
  } counts;
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) &&
           pa_context_get_state(context) != PA_CONTEXT_READY)
      pa_mainloop_iterate(loop, 1, nullptr);
    if (pa_context_get_state(context) == PA_CONTEXT_READY) {
      counts.listed = 0;
      pa_operation* operation = pa_context_get_source_output_info_list(
          context,
          [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
            Counts& c = *static_cast<Counts*>(data);
            if (eol != 0)
              c.done = true;
            else if (info)
              ++c.listed;
          },
          &counts);
      while (!counts.done && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        pa_mainloop_iterate(loop, 1, nullptr);
      if (operation) pa_operation_unref(operation);
    }
  }
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
  return counts.listed == streams;
}

// Readings that missed streams (given up at the bound on a loaded machine) are counted, not
// hidden: "missed" is their share.
void count(benchmark::State& state, int64_t missed) {
  state.counters["missed"] =
      benchmark::Counter(static_cast<double>(missed), benchmark::Counter::kAvgIterations);
}

void BM_BareConnectAndList(benchmark::State& state) {
  int64_t missed = 0;
  for (auto _ : state) missed += bareConnectAndList() ? 0 : 1;
  count(state, missed);
}

void BM_CapturingInput(benchmark::State& state) {
  const auto audio = platform::systemAudioProcesses();
  int64_t missed = 0;
  for (auto _ : state) missed += audio->capturingInput().size() == streams ? 0 : 1;
  count(state, missed);
}

// A new query object per reading: a connection's handshake in every reading.
void BM_CapturingInputFreshConnection(benchmark::State& state) {
  int64_t missed = 0;
  for (auto _ : state) missed += platform::systemAudioProcesses()->capturingInput().size() == streams ? 0 : 1;
  count(state, missed);
}

void BM_MicApps(benchmark::State& state) {
  const auto audio = platform::systemAudioProcesses();
  const auto paths = platform::systemProcessPaths();
  int64_t missed = 0;
  for (auto _ : state) missed += voxtrail::micApps(*audio, *paths, std::nullopt).size() == 1 ? 0 : 1;
  count(state, missed);
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::isolateThisProcess();  // as the tests are run: no session of the user's is reached
  testing_support::SoundServerKind kind = testing_support::SoundServerKind::pulseAudio;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--server=pipewire") == 0)
      kind = testing_support::SoundServerKind::pipeWire;
    else
      rest.push_back(argv[i]);
  }
  testing_support::PrivateHome home;
  testing_support::SoundServer server(home, kind);
  if (server.unavailable()) {
    std::fprintf(stderr, "no sound server: %s\n", server.unavailable()->c_str());
    return 1;
  }
  // The recorders as one installed application.
  const fs::path recorder = home.root() / "apps" / "studio" / "studio-recorder";
  fs::create_directories(recorder.parent_path());
  fs::create_directories(home.root() / "share" / "applications");
  fs::copy_file(testing_support::program("recording_client"), recorder);
  testing_support::writeFile(
      home.root() / "share" / "applications" / "studio-recorder.desktop",
      "[Desktop Entry]\nType=Application\nName=Studio Recorder\nExec=" + recorder.string() + "\n");
  home.environment().set("XDG_DATA_DIRS", (home.root() / "share").string());
  std::vector<testing_support::Service> recorders;
  for (int i = 0; i < streams; ++i)
    recorders.push_back(testing_support::Service::start(
        {recorder.string()}, home.environment(), home.root() / ("recorder" + std::to_string(i) + ".log")));
  if (!testing_support::waitUntil([&] { return server.captureStreams().size() == streams; }, 20s)) {
    std::fprintf(stderr, "the recorders did not all record\n");
    return 1;
  }
  home.environment().applyToThisProcess();
  std::printf("server: %s, %d capture streams\n", testing_support::soundServerName(kind).c_str(), streams);

  benchmark::RegisterBenchmark("BareConnectAndList", BM_BareConnectAndList)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("CapturingInput", BM_CapturingInput)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("CapturingInputFreshConnection", BM_CapturingInputFreshConnection)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("MicApps", BM_MicApps)->Unit(benchmark::kMicrosecond);
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
