// A small recording program for the sound server tests: records from the default source (or
// the one named) and throws the sound away, until it is ended by a signal. "recording" on
// standard error says that the server has the stream.
//
// usage: recording_client [--corked] [--device NAME] [--stream-pid TEXT] [--then PROGRAM ARG...]
//   --corked      the stream is opened corked (paused), so it does not capture
//   --stream-pid  the stream's own "application.process.id" property, as given
//   --then        once recording, runs PROGRAM as a child with this program's standard
//                 streams, and ends with its status when it ends

#include <pulse/pulseaudio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Options {
  bool corked = false;
  std::optional<std::string> device;
  std::optional<std::string> streamPid;
  std::vector<std::string> then;
};

struct State {
  Options options;
  pa_mainloop* loop = nullptr;
  pa_stream* stream = nullptr;
  pid_t child = -1;
};

void fail(State& state, const char* what) {
  std::fprintf(stderr, "recording_client: %s\n", what);
  pa_mainloop_quit(state.loop, 1);
}

void onChildCheck(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data) {
  State& state = *static_cast<State*>(data);
  int status = 0;
  if (::waitpid(state.child, &status, WNOHANG) == state.child) {
    state.child = -1;
    pa_mainloop_quit(state.loop, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return;
  }
  struct timeval next;
  pa_timeval_add(pa_gettimeofday(&next), 20'000);
  api->time_restart(event, &next);
}

void startChild(State& state) {
  std::vector<char*> args;
  for (std::string& a : state.options.then) args.push_back(a.data());
  args.push_back(nullptr);
  if (::posix_spawnp(&state.child, args[0], nullptr, nullptr, args.data(), environ) != 0)
    return fail(state, "cannot start the program to run");
  struct timeval next;
  pa_timeval_add(pa_gettimeofday(&next), 20'000);
  pa_mainloop_api* api = pa_mainloop_get_api(state.loop);
  api->time_new(api, &next, onChildCheck, &state);
}

void onRead(pa_stream* stream, size_t, void*) {
  const void* data = nullptr;
  size_t size = 0;
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &size) == 0 && size > 0)
    pa_stream_drop(stream);
}

void onStreamState(pa_stream* stream, void* data) {
  State& state = *static_cast<State*>(data);
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      std::fprintf(stderr, "recording\n");
      std::fflush(stderr);
      if (!state.options.then.empty()) startChild(state);
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      fail(state, "the stream ended");
      break;
    default:
      break;
  }
}

void onContextState(pa_context* context, void* data) {
  State& state = *static_cast<State*>(data);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
      const pa_sample_spec format{PA_SAMPLE_S16LE, 16000, 1};
      pa_proplist* properties = pa_proplist_new();
      if (state.options.streamPid)
        pa_proplist_sets(properties, PA_PROP_APPLICATION_PROCESS_ID, state.options.streamPid->c_str());
      state.stream = pa_stream_new_with_proplist(context, "test recording", &format, nullptr, properties);
      pa_proplist_free(properties);
      if (!state.stream) return fail(state, "no stream");
      pa_stream_set_state_callback(state.stream, onStreamState, &state);
      pa_stream_set_read_callback(state.stream, onRead, &state);
      const auto flags = state.options.corked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS;
      if (pa_stream_connect_record(state.stream,
                                   state.options.device ? state.options.device->c_str() : nullptr, nullptr,
                                   flags) < 0)
        fail(state, "cannot record");
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      fail(state, "no sound server");
      break;
    default:
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  State state;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--corked") {
      state.options.corked = true;
    } else if (arg == "--device" && i + 1 < argc) {
      state.options.device = argv[++i];
    } else if (arg == "--stream-pid" && i + 1 < argc) {
      state.options.streamPid = argv[++i];
    } else if (arg == "--then" && i + 1 < argc) {
      state.options.then.assign(argv + i + 1, argv + argc);
      break;
    } else {
      std::fprintf(stderr, "recording_client: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  state.loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(state.loop), "test recorder");
  pa_context_set_state_callback(context, onContextState, &state);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    std::fprintf(stderr, "recording_client: no sound server\n");
    return 1;
  }
  int status = 1;
  pa_mainloop_run(state.loop, &status);
  if (state.child > 0) {
    // Ended before its child (the server went away): the child goes too.
    ::kill(state.child, SIGTERM);
    ::waitpid(state.child, nullptr, 0);
  }
  if (state.stream) pa_stream_unref(state.stream);
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(state.loop);
  return status;
}
