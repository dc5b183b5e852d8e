#include "platform/pulse/pulse_streams.h"

#include <gtest/gtest.h>

namespace platform::pulse {
namespace {

TEST(ProcessIdFromTest, TakesOnlyPlainPositiveDecimals) {
  const struct {
    const char* text;
    std::optional<int> pid;
  } cases[] = {
      {"1", 1},
      {"4242", 4242},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},  // beyond any process identifier
      {"99999999999", std::nullopt},
      {"0", std::nullopt},
      {"042", std::nullopt},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5\n", std::nullopt},
      {"12ab", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"٣", std::nullopt},  // a digit of another script
  };
  for (const auto& c : cases) EXPECT_EQ(processIdFrom(c.text), c.pid) << '"' << c.text << '"';
  EXPECT_EQ(processIdFrom(std::string_view("12\0"
                                           "3",
                                           4)),
            std::nullopt);
}

class CapturingProcessesTest : public testing::Test {
 protected:
  // Source 1 is a microphone, source 2 the monitor of an output.
  std::vector<Source> sources{{1, false}, {2, true}};
  std::vector<Client> clients{{10, "100"}, {11, "110"}, {12, std::nullopt}, {13, "bad"}};
};

TEST_F(CapturingProcessesTest, UncorkedStreamsOnMicrophonesCount) {
  const std::vector<CaptureStream> streams{
      {1, 10, false, std::nullopt},  // the client's process
      {1, 11, true, std::nullopt},   // corked: open but not capturing
      {2, 12, false, "120"},         // records what the speakers play
      {3, 10, false, "130"},         // a source the server did not list
  };
  EXPECT_EQ(capturingProcesses(sources, streams, clients), std::vector<int>{100});
}

TEST_F(CapturingProcessesTest, TheStreamsOwnProcessComesBeforeItsClients) {
  const std::vector<CaptureStream> streams{
      {1, 10, false, "555"},              // a process of its own (an audio service, say)
      {1, 11, false, "0"},                // malformed: its client's process stands
      {1, 12, false, std::nullopt},       // neither has one: left out
      {1, 13, false, std::nullopt},       // the client's property does not read
      {1, noIndex, false, std::nullopt},  // no client at all
      {1, 99, false, std::nullopt},       // a client the server did not list
      {1, noIndex, false, std::string("7")},
  };
  EXPECT_EQ(capturingProcesses(sources, streams, clients), (std::vector<int>{555, 110, 7}));
}

TEST_F(CapturingProcessesTest, EachProcessOnceInTheOrderOfItsFirstStream) {
  const std::vector<CaptureStream> streams{
      {1, 11, false, std::nullopt},
      {1, 10, false, std::nullopt},
      {1, 11, false, std::nullopt},
      {1, 10, false, "110"},
  };
  EXPECT_EQ(capturingProcesses(sources, streams, clients), (std::vector<int>{110, 100}));
}

TEST_F(CapturingProcessesTest, ASourceListedBothWaysIsNotAMicrophone) {
  sources.push_back({1, true});
  EXPECT_TRUE(capturingProcesses(sources, {{1, 10, false, std::nullopt}}, clients).empty());
}

TEST(CapturingProcessesEmptyTest, NothingListedNothingCaptures) {
  EXPECT_TRUE(capturingProcesses({}, {}, {}).empty());
  EXPECT_TRUE(capturingProcesses({{1, false}}, {}, {{1, "5"}}).empty());
}

}  // namespace
}  // namespace platform::pulse
