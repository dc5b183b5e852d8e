// The browser desktop of the end-to-end tests: Chromium shows the fixture call page under the
// Meet host, exposes its tiles, names and classes on the accessibility bus, follows the
// page's speaking schedule, and brings tabs in front when told.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "testing/accessibility_probe.h"
#include "testing/browser.h"
#include "testing/needs.h"
#include "testing/process.h"
#include "testing/wait_until.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::IsSupersetOf;

int64_t now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the browser shows in front, read from the accessibility bus.
struct Front {
  std::vector<std::string> documents;    // the names of the documents in front
  std::vector<std::string> texts;        // the static texts of the call page
  int tiles = 0;                         // objects with the tile class
  std::vector<std::string> markedTexts;  // the texts of the tile holding the speaker class
  bool leaveInBar = false;               // a "Leave call" button inside a tool bar "Call controls"
};

void collectTexts(const AccessibleObject& object, std::vector<std::string>& into) {
  for (const AccessibleObject* o : object.all())
    if (o->role == "static") into.push_back(o->name);
}

// What one call page document holds.
void readCallPage(const AccessibleObject& document, Front& seen) {
  collectTexts(document, seen.texts);
  for (const AccessibleObject* o : document.all()) {
    const std::vector<std::string> classes = o->classes();
    if (std::find(classes.begin(), classes.end(), "oZRSLe") != classes.end()) {
      ++seen.tiles;
      if (std::find(classes.begin(), classes.end(), "kssMZb") != classes.end())
        collectTexts(*o, seen.markedTexts);
    }
    if (o->role == "tool bar" && o->name == "Call controls") {
      for (const AccessibleObject* b : o->all())
        seen.leaveInBar |= b->role == "push button" && b->name == "Leave call";
    }
  }
}

// The documents in front, and what the first call page among them holds. Where that page is
// on the bus goes to `page`.
Front front(const AccessibilityProbe& probe, AccessibleObject* page = nullptr) {
  Front seen;
  for (const AccessibleObject& app : probe.applicationTrees("Chromium", 60)) {
    for (const AccessibleObject* document : documents(app)) {
      seen.documents.push_back(document->name);
      if (document->name.rfind("Meet - ", 0) != 0 || seen.tiles > 0) continue;
      readCallPage(*document, seen);
      if (page) *page = *document;
    }
  }
  return seen;
}

class BrowserDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = std::make_unique<BrowserDesktop>(); }
  static void TearDownTestSuite() { desktop_.reset(); }
  void SetUp() override { KAVRI_NEEDS(*desktop_); }
  static std::unique_ptr<BrowserDesktop> desktop_;
};

std::unique_ptr<BrowserDesktop> BrowserDesktopTest::desktop_;

TEST_F(BrowserDesktopTest, ShowsTheCallPageWithItsTilesOnTheAccessibilityBus) {
  const CallPage page;
  const auto tab = desktop_->openCall(page);
  ASSERT_TRUE(tab) << desktop_->browser().log();

  const std::filesystem::path shot = desktop_->home().root() / "call.png";
  ASSERT_TRUE(desktop_->screenshot(shot));
  // A page that did not render leaves the screen one or two colours.
  RunOptions options;
  options.environment = desktop_->environment();
  const RunResult colours = run(
      {findOnPath("identify", options.environment->get("PATH").value_or("")).value_or("identify").string(),
       "-format", "%k", shot.string()},
      options);
  ASSERT_EQ(colours.status, 0) << colours.err;
  EXPECT_GT(std::stoi(colours.out), 50);

  AccessibilityProbe probe(desktop_->accessibilityBus());
  ASSERT_TRUE(probe.connected());
  Front seen;
  // The browser builds its tree of the page a moment after the first reads switch it on.
  waitUntil(
      [&] {
        seen = front(probe);
        return seen.tiles == 4 && seen.leaveInBar;
      },
      20s, 200ms);
  EXPECT_THAT(seen.documents, Contains("Meet - abc-defg-hij"));
  EXPECT_THAT(seen.texts, IsSupersetOf({"Alice Smith", "Bob Martin", "Chen Wei", "Dana Lee (You)"}));
  EXPECT_EQ(seen.tiles, 4);
  EXPECT_TRUE(seen.leaveInBar);
}

TEST_F(BrowserDesktopTest, TheSpeakerClassFollowsTheSchedule) {
  CallPage page;
  page.code = "sch-edul-ing";
  page.slot = 1500;
  ASSERT_TRUE(desktop_->openCall(page));
  AccessibilityProbe probe(desktop_->accessibilityBus());
  AccessibleObject document;
  ASSERT_TRUE(waitUntil([&] { return front(probe, &document).tiles == 4; }, 20s, 200ms));
  std::vector<std::string> speakers;
  // Reads of the page alone, taken well inside one slot, so that the class has moved before
  // and not after.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (speakers.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    const int64_t before = now();
    Front seen;
    readCallPage(probe.tree(document.bus, document.path, 30), seen);
    const int64_t after = now();
    if (before / page.slot != after / page.slot || before % page.slot < 300) continue;
    const std::string& expected = page.speakerAt(before);
    if (speakers.empty() || speakers.back() != expected) {
      EXPECT_THAT(seen.markedTexts, Contains(expected));
      speakers.push_back(expected);
    }
  }
  EXPECT_EQ(speakers.size(), 3u);
}

TEST_F(BrowserDesktopTest, BringsEitherTabInFront) {
  CallPage page;
  page.code = "fro-ntba-ckk";
  const auto call = desktop_->openCall(page);
  ASSERT_TRUE(call);
  AccessibilityProbe probe(desktop_->accessibilityBus());
  auto inFront = [&](const std::string& title) {
    return waitUntil([&] { return front(probe).documents == std::vector<std::string>{title}; }, 15s, 200ms);
  };
  EXPECT_TRUE(inFront("Meet - fro-ntba-ckk"));

  const auto other = desktop_->browser().openTab("data:text/html,<title>Notes</title><p>notes</p>");
  ASSERT_TRUE(other);
  EXPECT_TRUE(inFront("Notes"));
  ASSERT_TRUE(desktop_->browser().activate(*call));
  EXPECT_TRUE(inFront("Meet - fro-ntba-ckk"));
  ASSERT_TRUE(desktop_->browser().activate(*other));
  EXPECT_TRUE(inFront("Notes"));
}

// A desktop whose browser grants a fake microphone without asking.
class MicrophoneDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    BrowserOptions options;
    options.fakeMedia = true;
    desktop_ = std::make_unique<BrowserDesktop>(options);
  }
  static void TearDownTestSuite() { desktop_.reset(); }
  void SetUp() override { KAVRI_NEEDS(*desktop_); }
  static std::unique_ptr<BrowserDesktop> desktop_;
};

std::unique_ptr<BrowserDesktop> MicrophoneDesktopTest::desktop_;

TEST_F(MicrophoneDesktopTest, ThePageOpensTheMicrophone) {
  CallPage page;
  page.microphone = true;
  ASSERT_TRUE(desktop_->openCall(page));
  AccessibilityProbe probe(desktop_->accessibilityBus());
  // The page marks its grid once the browser has handed it the microphone.
  const bool granted = waitUntil(
      [&] {
        for (const AccessibleObject& app : probe.applicationTrees("Chromium", 60))
          for (const AccessibleObject* document : documents(app))
            for (const AccessibleObject* o : document->all())
              for (const std::string& c : o->classes())
                if (c == "microphone-on") return true;
        return false;
      },
      20s, 300ms);
  EXPECT_TRUE(granted);
}

}  // namespace
}  // namespace testing_support
