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
#include "testing/desktop.h"
#include "testing/needs.h"
#include "testing/sound_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::OpenInputProcess;
using testing_support::PrivateHome;
using testing_support::program;
using testing_support::Service;
using testing_support::SoundServer;
using testing_support::SoundServerKind;
using testing_support::waitUntil;
using Names = std::vector<std::string>;

const std::string studio = "Studio Recorder";
const std::string other = "Other Recorder";

// The "apps" lists of the "mic" events in a run's output, in order.
std::vector<Names> micEvents(const std::string& output) {
  std::vector<Names> events;
  size_t start = 0;
  while (start < output.size()) {
    const size_t end = std::min(output.find('\n', start), output.size());
    const nlohmann::json line = nlohmann::json::parse(output.substr(start, end - start), nullptr, false);
    if (line.is_object() && line.value("type", "") == "mic") events.push_back(line.at("apps").get<Names>());
    start = end + 1;
  }
  return events;
}

class MicAppsEndToEndTest : public testing::TestWithParam<SoundServerKind> {
 protected:
  void SetUp() override {
    home_ = std::make_unique<PrivateHome>();
    server_ = std::make_unique<SoundServer>(*home_, GetParam());
    KAVRI_NEEDS(*server_);
    // Each application's program in a folder of its own, as installed programs lie.
    home_->environment().set("XDG_DATA_DIRS", (home_->root() / "share").string());
    studioProgram_ = install("studio", "studio-recorder", studio);
    otherProgram_ = install("other", "other-recorder", other);
    home_->environment().applyToThisProcess();
    audio_ = platform::systemAudioProcesses();
    paths_ = platform::systemProcessPaths();
  }

  void TearDown() override {
    clients_.clear();
    server_.reset();
    home_.reset();
  }

  fs::path install(const std::string& folder, const std::string& id, const std::string& name) {
    const fs::path target = home_->root() / "apps" / folder / id;
    fs::create_directories(target.parent_path());
    fs::create_directories(home_->root() / "share" / "applications");
    fs::copy_file(program("test_recorder"), target);
    testing_support::writeFile(
        home_->root() / "share" / "applications" / (id + ".desktop"),
        "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + target.string() + " %U\n");
    return target;
  }

  // Starts a recording client and waits until the server lists its stream; its index in clients_.
  size_t client(const std::vector<std::string>& argv) {
    const size_t before = server_->captureStreams().size();
    const fs::path log = home_->root() / ("client" + std::to_string(clients_.size()) + ".log");
    clients_.push_back(Service::start(argv, home_->environment(), log));
    Service& started = clients_.back();
    const bool listed =
        waitUntil([&] { return !started.running() || server_->captureStreams().size() > before; }, 10s, 20ms);
    EXPECT_TRUE(listed && started.running()) << argv[0] << " did not record: " << started.log();
    return clients_.size() - 1;
  }

  Names settled(const Names& expected, const std::optional<std::string>& ownApp = std::nullopt) {
    Names last;
    waitUntil([&] { return (last = voxtrail::micApps(*audio_, *paths_, ownApp)) == expected; }, 3s, 50ms);
    return last;
  }

  std::unique_ptr<PrivateHome> home_;
  std::unique_ptr<SoundServer> server_;
  std::vector<Service> clients_;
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
  OpenInputProcess watcher({program("voxtrail")}, home_->environment(), home_->root());
  ASSERT_TRUE(watcher.started());
  const auto reported = [&](const Names& apps) {
    return waitUntil(
        [&] {
          const std::vector<Names> events = micEvents(watcher.out());
          return !events.empty() && events.back() == apps;
        },
        10s, 50ms);
  };
  ASSERT_TRUE(reported({})) << watcher.out() << watcher.err();
  client({"parecord", "/dev/null"});
  const size_t first = client({studioProgram_.string()});
  EXPECT_TRUE(reported({studio})) << watcher.out();
  const size_t second = client({otherProgram_.string()});
  EXPECT_TRUE(reported({other, studio})) << watcher.out();
  clients_[first].stop();
  EXPECT_TRUE(reported({other})) << watcher.out();
  clients_[second].stop();
  EXPECT_TRUE(reported({})) << watcher.out();

  watcher.closeInput();
  EXPECT_EQ(watcher.wait(5s), 0);
  // The changes in order, and nothing else named: a command-line program never. (A reading
  // given up at its bound on a loaded machine reads as an empty list in between, which the
  // loop reports as it would any other.)
  const std::vector<Names> expected{{}, {studio}, {other, studio}, {other}, {}};
  const std::vector<Names> events = micEvents(watcher.out());
  size_t matched = 0;
  for (const Names& event : events) {
    if (matched < expected.size() && event == expected[matched]) ++matched;
    EXPECT_NE(std::find(expected.begin(), expected.end(), event), expected.end()) << watcher.out();
  }
  EXPECT_EQ(matched, expected.size()) << watcher.out();
}

TEST_P(MicAppsEndToEndTest, AHostThatRecordsIsNotReportedByTheVoxtrailItStarts) {
  client({studioProgram_.string()});  // another process of the host application
  client({otherProgram_.string()});
  // The host records, then starts voxtrail with its own standard streams.
  OpenInputProcess host({studioProgram_.string(), "--then", program("voxtrail")}, home_->environment(),
                        home_->root());
  ASSERT_TRUE(host.started());
  const auto otherReported = [&] {
    const std::vector<Names> events = micEvents(host.out());
    return std::find(events.begin(), events.end(), Names{other}) != events.end();
  };
  EXPECT_TRUE(waitUntil(otherReported, 10s, 50ms)) << host.out() << host.err();
  host.closeInput();
  EXPECT_EQ(host.wait(5s), 0) << host.err();
  for (const Names& event : micEvents(host.out()))
    EXPECT_EQ(std::find(event.begin(), event.end(), studio), event.end()) << host.out();
}

INSTANTIATE_TEST_SUITE_P(Servers, MicAppsEndToEndTest,
                         testing::Values(SoundServerKind::pulseAudio, SoundServerKind::pipeWire),
                         [](const testing::TestParamInfo<SoundServerKind>& server) {
                           return testing_support::soundServerName(server.param);
                         });

}  // namespace
