// The audio-process query against real sound servers started privately: PulseAudio, and
// PipeWire with WirePlumber and pipewire-pulse, the same cases for both. Clients are real
// processes: parecord and the tests' own recording client.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio_processes.h"
#include "testing/desktop.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/service.h"
#include "testing/sound_server.h"
#include "testing/sound_server_fixture.h"
#include "testing/wait_until.h"

namespace {

using namespace std::chrono_literals;
using testing_support::PrivateHome;
using testing_support::program;
using testing_support::Service;
using testing_support::SoundServer;
using testing_support::SoundServerKind;
using testing_support::waitUntil;

// The threads of this process: a reading must leave none behind, answered or given up.
size_t threads() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

std::vector<int> sorted(std::vector<int> pids) {
  std::sort(pids.begin(), pids.end());
  return pids;
}

class SoundServerTest : public testing_support::SoundServerFixture {
 protected:
  void SetUp() override {
    startServer();
    if (IsSkipped() || HasFatalFailure()) return;
    // This process asks the server as voxtrail would: through the home's environment.
    home_->environment().applyToThisProcess();
  }

  // A recording client (the tests' own, or parecord) once the server lists its stream; its pid.
  int recorder(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), program("recording_client"));
    return clients_[client(arguments)].pid();
  }
  int parecord(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), "parecord");
    arguments.push_back("/dev/null");
    return clients_[client(arguments)].pid();
  }

  // Readings until one gives `expected` (a stream can be listed before it runs), bounded.
  std::vector<int> settled(platform::AudioProcesses& audio, const std::vector<int>& expected) {
    std::vector<int> last;
    waitUntil([&] { return (last = sorted(audio.capturingInput())) == sorted(expected); }, 3s, 50ms);
    return last;
  }
};

TEST_P(SoundServerTest, NoStreamNoProcess) {
  const auto audio = platform::systemAudioProcesses();
  EXPECT_TRUE(audio->capturingInput().empty());
}

TEST_P(SoundServerTest, RecordersOfTheMicrophoneAreListedEachOnce) {
  const int first = recorder();
  const int second = recorder();
  const int command = parecord();
  const auto audio = platform::systemAudioProcesses();
  EXPECT_EQ(settled(*audio, {first, second, command}), sorted({first, second, command}));
  const std::vector<int> pids = audio->capturingInput();
  EXPECT_EQ(std::set<int>(pids.begin(), pids.end()).size(), pids.size());
}

TEST_P(SoundServerTest, ACorkedStreamDoesNotCapture) {
  recorder({"--corked"});
  const int running = recorder();
  const auto audio = platform::systemAudioProcesses();
  EXPECT_EQ(settled(*audio, {running}), std::vector<int>{running});
}

TEST_P(SoundServerTest, RecordingTheSpeakersIsNotMicrophoneUse) {
  recorder({"--device", "null.monitor"});
  parecord({"--device=null.monitor"});
  const int microphone = recorder({"--device", "source.null"});
  const auto audio = platform::systemAudioProcesses();
  EXPECT_EQ(settled(*audio, {microphone}), std::vector<int>{microphone});
}

TEST_P(SoundServerTest, TheStreamsOwnProcessComesBeforeItsClients) {
  // A stream made in one process for another (a browser's audio service, say).
  Service other = Service::start({"sleep", "30"}, home_->environment(), home_->root() / "sleep.log");
  recorder({"--stream-pid", std::to_string(other.pid())});
  const int malformed = recorder({"--stream-pid", "12x"});  // its client's process stands
  const auto audio = platform::systemAudioProcesses();
  EXPECT_EQ(settled(*audio, {other.pid(), malformed}), sorted({other.pid(), malformed}));
}

TEST_P(SoundServerTest, AReadingFollowsStreamsThatComeAndGo) {
  const auto audio = platform::systemAudioProcesses();  // one connection, kept
  EXPECT_TRUE(audio->capturingInput().empty());
  const int first = recorder();
  EXPECT_EQ(settled(*audio, {first}), std::vector<int>{first});
  const int second = parecord();
  EXPECT_EQ(settled(*audio, {first, second}), sorted({first, second}));
  clients_.front().stop();
  EXPECT_EQ(settled(*audio, {second}), std::vector<int>{second});
}

TEST_P(SoundServerTest, AServerThatGoesAwayGivesTheEmptyListAndIsFoundAgain) {
  const auto audio = platform::systemAudioProcesses();
  const int first = recorder();
  ASSERT_EQ(settled(*audio, {first}), std::vector<int>{first});
  clients_.clear();
  server_->stop();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(audio->capturingInput().empty());
  EXPECT_TRUE(audio->capturingInput().empty());
  // Not a speed check: a reading that waited on the gone server would take seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  server_ = std::make_unique<SoundServer>(*home_, GetParam());
  ASSERT_FALSE(server_->unavailable()) << *server_->unavailable();
  const int second = recorder();
  EXPECT_EQ(settled(*audio, {second}), std::vector<int>{second});
}

TEST_P(SoundServerTest, AStalledServerIsGivenUpWithoutBlocking) {
  const size_t before = threads();
  const auto audio = platform::systemAudioProcesses();
  const int first = recorder();
  ASSERT_EQ(settled(*audio, {first}), std::vector<int>{first});
  EXPECT_EQ(threads(), before);
  // The process that speaks the protocol stops answering, its socket still open.
  const std::string daemon = GetParam() == SoundServerKind::pulseAudio ? "pulseaudio" : "pipewire-pulse";
  const std::optional<pid_t> stalled = server_->pidOf(daemon);
  ASSERT_TRUE(stalled);
  ::kill(*stalled, SIGSTOP);
  for (int reading = 0; reading < 3; ++reading) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(audio->capturingInput().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // not a speed check: no hang
  }
  EXPECT_EQ(threads(), before);
  ::kill(*stalled, SIGCONT);
  EXPECT_EQ(settled(*audio, {first}), std::vector<int>{first});
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerTest, testing_support::bothSoundServers(),
                         testing_support::SoundServerTestName());

TEST(NoSoundServerTest, NoServerIsTheEmptyListAtOnce) {
  PrivateHome home;
  home.environment().unset("PULSE_SERVER");
  // A socket file left behind by a server that is gone.
  std::filesystem::create_directories(home.runtime() / "pulse");
  testing_support::writeFile(home.runtime() / "pulse" / "native", "");
  home.environment().applyToThisProcess();
  const auto audio = platform::systemAudioProcesses();
  const auto start = std::chrono::steady_clock::now();
  for (int reading = 0; reading < 5; ++reading) EXPECT_TRUE(audio->capturingInput().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // not a speed check: nothing waited
}

}  // namespace
