#include "capture/microphone.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/memory/processes.h"

namespace voxtrail {
namespace {

using platform::memory::MemoryAudio;
using platform::memory::MemoryPaths;

class MicAppsTest : public testing::Test {
 protected:
  MemoryAudio audio;
  MemoryPaths paths;
  void process(int pid, const std::string& executable) {
    paths.executables[pid] = executable;
    audio.capturing.push_back(pid);
  }
};

TEST_F(MicAppsTest, NamesApplicationsOnceSortedPlainlyWithoutTheHost) {
  process(1, "/Applications/zoom.app/Contents/MacOS/zoom");
  process(2, "/Applications/Google Chrome.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper");
  process(3, "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
  process(4, "/usr/local/bin/sox");  // outside any bundle
  process(5, "/Applications/Kavri.app/Contents/MacOS/Kavri");
  process(6, "/Applications/Brave.app/Contents/MacOS/Brave");
  audio.capturing.push_back(7);  // a process without a path

  EXPECT_EQ(micApps(audio, paths, "/Applications/Kavri.app"),
            (std::vector<std::string>{"Brave", "Google Chrome", "zoom"}));
  EXPECT_EQ(micApps(audio, paths, std::nullopt),
            (std::vector<std::string>{"Brave", "Google Chrome", "Kavri", "zoom"}));
  EXPECT_EQ(micApps(audio, paths, "/Applications/Kavri.app/"),  // not the same path
            (std::vector<std::string>{"Brave", "Google Chrome", "Kavri", "zoom"}));
}

TEST_F(MicAppsTest, CapitalsSortBeforeSmallLetters) {
  process(1, "/Applications/a.app/a");
  process(2, "/Applications/B.app/B");
  EXPECT_EQ(micApps(audio, paths, std::nullopt), (std::vector<std::string>{"B", "a"}));
}

TEST_F(MicAppsTest, NoAnswerFromTheSystemIsAnEmptyList) {
  EXPECT_TRUE(micApps(audio, paths, std::nullopt).empty());
}

TEST_F(MicAppsTest, TheHostIsTheParentProcessBundle) {
  EXPECT_EQ(ownAppPath(paths), std::nullopt);
  paths.executables[static_cast<int>(::getppid())] = "/Applications/Kavri.app/Contents/MacOS/Kavri";
  EXPECT_EQ(ownAppPath(paths), "/Applications/Kavri.app");
}

}  // namespace
}  // namespace voxtrail
