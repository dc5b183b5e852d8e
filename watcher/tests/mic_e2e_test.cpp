// The applications that use the microphone, end to end: real sound servers started privately
// (PulseAudio, and PipeWire with WirePlumber and pipewire-pulse), real recording processes,
// applications installed with desktop entries in a temporary XDG_DATA_DIRS, `micApps` in this
// process and the "mic" events of a live voxtrail run.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture/microphone.h"
#include "platform/audio_processes.h"
#include "platform/process_paths.h"
#include "testing/files.h"
#include "testing/live_program.h"
#include "testing/process.h"
#include "testing/sound_server_fixture.h"
#include "testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::LiveProgram;
using testing_support::program;
using testing_support::waitUntil;
using Names = std::vector<std::string>;

const std::string studio = "Studio Recorder";
const std::string other = "Other Recorder";

// What a running program has written to its standard output so far, one line each.
const std::vector<std::string>& output(LiveProgram& program) {
  while (program.nextLine(0ms)) {
  }
  return program.lines();
}

std::string text(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + '\n';
  return joined;
}

// The "apps" lists of the "mic" events in a run's output, in order.
std::vector<Names> micEvents(const std::vector<std::string>& output) {
  std::vector<Names> events;
  for (const std::string& text : output) {
    const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
    if (line.is_object() && line.value("type", "") == "mic") events.push_back(line.at("apps").get<Names>());
  }
  return events;
}

class MicAppsEndToEndTest : public testing_support::SoundServerFixture {
 protected:
  void SetUp() override {
    startServer();
    if (IsSkipped() || HasFatalFailure()) return;
    // Each application's program in a folder of its own, as installed programs lie.
    home_->environment().set("XDG_DATA_DIRS", (home_->root() / "share").string());
    studioProgram_ = install("studio", "studio-recorder", studio);
    otherProgram_ = install("other", "other-recorder", other);
    home_->environment().applyToThisProcess();
    audio_ = platform::systemAudioProcesses();
    paths_ = platform::systemProcessPaths();
  }

  fs::path install(const std::string& folder, const std::string& id, const std::string& name) {
    const fs::path target = home_->root() / "apps" / folder / id;
    fs::create_directories(target.parent_path());
    fs::create_directories(home_->root() / "share" / "applications");
    fs::copy_file(program("recording_client"), target);
    testing_support::writeFile(
        home_->root() / "share" / "applications" / (id + ".desktop"),
        "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + target.string() + " %U\n");
    return target;
  }

  Names settled(const Names& expected, const std::optional<std::string>& ownApp = std::nullopt) {
    Names last;
    waitUntil([&] { return (last = voxtrail::micApps(*audio_, *paths_, ownApp)) == expected; }, 3s, 50ms);
    return last;
  }

  fs::path studioProgram_;
  fs::path otherProgram_;
  std::unique_ptr<platform::AudioProcesses> audio_;
  std::unique_ptr<platform::ProcessPaths> paths_;
};

TEST_P(MicAppsEndToEndTest, ApplicationsAreNamedOnceAndCommandLineProgramsNotAtAll) {
  client({"parecord", "/dev/null"});
  EXPECT_EQ(settled({}), Names{});
  client({studioProgram_.string()});
  client({studioProgram_.string()});  // a second process of one application
  EXPECT_EQ(settled({studio}), Names{studio});
}

TEST_P(MicAppsEndToEndTest, OnlyCapturingStreamsOnMicrophonesCount) {
  client({studioProgram_.string(), "--corked"});
  client({otherProgram_.string(), "--device", "null.monitor"});
  EXPECT_EQ(settled({}), Names{});
  client({otherProgram_.string()});
  EXPECT_EQ(settled({other}), Names{other});
}

TEST_P(MicAppsEndToEndTest, TheHostApplicationIsLeftOut) {
  const size_t host = client({studioProgram_.string()});
  client({studioProgram_.string()});  // another process of the host application
  client({otherProgram_.string()});
  const std::optional<std::string> ownApp = paths_->applicationPath(clients_[host].pid());
  ASSERT_TRUE(ownApp);
  EXPECT_EQ(settled({other}, ownApp), Names{other});
  EXPECT_EQ(settled({other, studio}), (Names{other, studio}));
}

// voxtrail reads the list every fifth poll, without an accessibility bus too, and tells the
// changes in order.
TEST_P(MicAppsEndToEndTest, TheLiveRunReportsEveryChange) {
  LiveProgram watcher({program("voxtrail")}, home_->environment(), home_->root() / "voxtrail.err");
  ASSERT_TRUE(watcher.started());
  const auto reported = [&](const Names& apps) {
    return waitUntil(
        [&] {
          const std::vector<Names> events = micEvents(output(watcher));
          return !events.empty() && events.back() == apps;
        },
        10s, 50ms);
  };
  ASSERT_TRUE(reported({})) << text(output(watcher)) << watcher.errorOutput();
  client({"parecord", "/dev/null"});
  const size_t first = client({studioProgram_.string()});
  EXPECT_TRUE(reported({studio})) << text(output(watcher));
  const size_t second = client({otherProgram_.string()});
  EXPECT_TRUE(reported({other, studio})) << text(output(watcher));
  clients_[first].stop();
  EXPECT_TRUE(reported({other})) << text(output(watcher));
  clients_[second].stop();
  EXPECT_TRUE(reported({})) << text(output(watcher));

  watcher.closeInput();
  EXPECT_EQ(watcher.wait(5s), 0);
  // The changes in order, and nothing else named: a command-line program never. (A reading
  // given up at its bound on a loaded machine reads as an empty list in between, which the
  // loop reports as it would any other.)
  const std::vector<Names> expected{{}, {studio}, {other, studio}, {other}, {}};
  const std::vector<Names> events = micEvents(output(watcher));
  size_t matched = 0;
  for (const Names& event : events) {
    if (matched < expected.size() && event == expected[matched]) ++matched;
    EXPECT_NE(std::find(expected.begin(), expected.end(), event), expected.end()) << text(output(watcher));
  }
  EXPECT_EQ(matched, expected.size()) << text(output(watcher));
}

TEST_P(MicAppsEndToEndTest, AHostThatRecordsIsNotReportedByTheVoxtrailItStarts) {
  client({studioProgram_.string()});  // another process of the host application
  client({otherProgram_.string()});
  // The host records, then starts voxtrail with its own standard streams.
  LiveProgram host({studioProgram_.string(), "--then", program("voxtrail")}, home_->environment(),
                   home_->root() / "host.err");
  ASSERT_TRUE(host.started());
  const auto otherReported = [&] {
    const std::vector<Names> events = micEvents(output(host));
    return std::find(events.begin(), events.end(), Names{other}) != events.end();
  };
  EXPECT_TRUE(waitUntil(otherReported, 10s, 50ms)) << text(output(host)) << host.errorOutput();
  host.closeInput();
  EXPECT_EQ(host.wait(5s), 0) << host.errorOutput();
  for (const Names& event : micEvents(output(host)))
    EXPECT_EQ(std::find(event.begin(), event.end(), studio), event.end()) << text(output(host));
}

INSTANTIATE_TEST_SUITE_P(Servers, MicAppsEndToEndTest, testing_support::bothSoundServers(),
                         testing_support::SoundServerTestName());

}  // namespace
