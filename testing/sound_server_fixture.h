#pragma once
// The set-up of the tests against a private sound server, once for every such suite: a fresh
// home with a server of the test's kind in it (PulseAudio or PipeWire, the suite's parameter),
// recording clients started as real processes and stopped before the server goes.
//
//   class MyTest : public testing_support::SoundServerFixture {
//     void SetUp() override {
//       startServer();
//       if (IsSkipped() || HasFatalFailure()) return;
//       home_->environment().applyToThisProcess();
//     }
//   };

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/desktop.h"
#include "testing/needs.h"
#include "testing/service.h"
#include "testing/sound_server.h"
#include "testing/wait_until.h"

namespace testing_support {

class SoundServerFixture : public ::testing::TestWithParam<SoundServerKind> {
 protected:
  // The home and its server; the test ends (as KAVRI_NEEDS says) when the server is not there.
  void startServer() {
    home_ = std::make_unique<PrivateHome>();
    server_ = std::make_unique<SoundServer>(*home_, GetParam());
    KAVRI_NEEDS(*server_);
  }

  void TearDown() override {
    clients_.clear();
    server_.reset();
    home_.reset();
  }

  // Starts a recording client and waits until the server lists one more capture stream; its
  // index in clients_.
  size_t client(const std::vector<std::string>& argv) {
    using namespace std::chrono_literals;
    const size_t before = server_->captureStreams().size();
    const std::filesystem::path log = home_->root() / ("client" + std::to_string(clients_.size()) + ".log");
    clients_.push_back(Service::start(argv, home_->environment(), log));
    Service& started = clients_.back();
    const bool listed =
        waitUntil([&] { return !started.running() || server_->captureStreams().size() > before; }, 10s, 20ms);
    EXPECT_TRUE(listed && started.running()) << argv[0] << " did not record: " << started.log();
    return clients_.size() - 1;
  }

  std::unique_ptr<PrivateHome> home_;
  std::unique_ptr<SoundServer> server_;
  std::vector<Service> clients_;
};

// The suites' parameter, both servers, and their names in the tests' names:
//   INSTANTIATE_TEST_SUITE_P(Servers, MyTest, testing_support::bothSoundServers(),
//                            testing_support::SoundServerTestName());
inline auto bothSoundServers() {
  return ::testing::Values(SoundServerKind::pulseAudio, SoundServerKind::pipeWire);
}
struct SoundServerTestName {
  std::string operator()(const ::testing::TestParamInfo<SoundServerKind>& server) const {
    return soundServerName(server.param);
  }
};

}  // namespace testing_support
