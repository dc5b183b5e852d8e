// The AT-SPI2 back end against a real Chromium on a private accessibility bus: the trust
// query, the application of a process, and a capture of a call-shaped page through the real
// reader, with the roles, classes, names and frames the recognition code expects.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "capture/elements.h"
#include "capture/reader.h"
#include "platform/accessibility.h"
#include "platform/atspi/atspi_bus.h"
#include "platform/atspi/atspi_decode.h"
#include "platform/atspi/atspi_registry.h"
#include "platform/running_applications.h"
#include "shared/settings.h"
#include "testing/browser.h"
#include "testing/chromium_bus.h"
#include "testing/files.h"
#include "testing/needs.h"
#include "testing/process.h"
#include "testing/wait_until.h"

namespace voxtrail {
namespace {

using namespace std::chrono_literals;
using testing_support::ChromiumOnBus;

std::string textOf(const std::optional<platform::Value>& value) {
  const auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
  return text ? *text : std::string();
}

// The first element below `from` (breadth first, a few hundred at most) whose role is `role`.
std::optional<platform::Element> find(Reader& reader, const platform::Element& from, std::string_view role) {
  std::vector<platform::Element> queue{from};
  for (size_t i = 0; i < queue.size() && i < 600; ++i) {
    if (textOf(reader.value(queue[i], "AXRole")) == role) return queue[i];
    for (platform::Element& child : reader.children(queue[i])) queue.push_back(std::move(child));
  }
  return std::nullopt;
}

const Node* findNode(const Node& root, const std::function<bool(const Node&)>& test) {
  for (const Node* node : root.all())
    if (test(*node)) return node;
  return nullptr;
}

class AtspiChromiumTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    browser_ = new ChromiumOnBus(testing_support::sourceFile("platform/atspi/tests/fixtures/call_grid.html"));
  }
  static void TearDownTestSuite() {
    delete browser_;
    browser_ = nullptr;
  }
  void SetUp() override {
    KAVRI_NEEDS(*browser_);
    ASSERT_TRUE(browser_->joined(60s)) << "Chromium never joined the accessibility bus:\n" << browser_->log();
  }

  // The page's web area, once Chromium has filled it in.
  std::optional<platform::Element> webArea(Reader& reader, const platform::Element& app) {
    std::optional<platform::Element> area;
    testing_support::waitUntil(
        [&] {
          reader.enableWebAccessibility(app);
          area = find(reader, app, "AXWebArea");
          return area && !reader.children(*area).empty();
        },
        30s, 250ms);
    return area;
  }

  static ChromiumOnBus* browser_;
};

ChromiumOnBus* AtspiChromiumTest::browser_ = nullptr;

TEST_F(AtspiChromiumTest, TheBusIsTrustedAndTheBrowserIsTheApplicationOfItsProcess) {
  std::unique_ptr<platform::Accessibility> service = platform::systemAccessibility();
  EXPECT_TRUE(service->isTrusted());
  std::optional<platform::Element> app = service->application(browser_->pid());
  ASSERT_TRUE(app);
  EXPECT_EQ(textOf(service->read(*app, "AXRole")), "AXApplication");
  EXPECT_EQ(textOf(service->read(*app, "AXTitle")), "Chromium");
  std::optional<platform::Value> windows = service->read(*app, "AXWindows");
  ASSERT_TRUE(windows);
  EXPECT_FALSE(std::get<platform::ElementList>(*windows).empty());
  EXPECT_FALSE(service->application(1));  // init is on no accessibility bus
}

TEST_F(AtspiChromiumTest, TheRunningBrowserIsFoundByItsBundleAndNamedByItsDesktopEntry) {
  std::unique_ptr<platform::RunningApplications> running = platform::systemRunningApplications();
  const std::vector<platform::RunningApplication> chromium = running->running("org.chromium.Chromium");
  ASSERT_EQ(chromium.size(), 1u);
  EXPECT_EQ(chromium[0].pid, browser_->pid());
  EXPECT_EQ(chromium[0].localizedName, "Chromium Web Browser");
  EXPECT_TRUE(running->running("com.google.Chrome").empty());
  EXPECT_TRUE(running->running("com.example.NoSuchBrowser").empty());
}

TEST_F(AtspiChromiumTest, ACaptureOfThePageHasItsRolesClassesNamesAndFrames) {
  std::unique_ptr<platform::Accessibility> service = platform::systemAccessibility();
  Elements elements;
  Reader reader(*service, elements);
  std::optional<platform::Element> app = service->application(browser_->pid());
  ASSERT_TRUE(app);
  std::optional<platform::Element> area = webArea(reader, *app);
  ASSERT_TRUE(area) << "no web area with content";

  std::unique_ptr<Node> page = reader.capture(*area, maxDepth);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->role, "AXWebArea");
  EXPECT_EQ(page->title, "Meet - abc-defg-hij");
  EXPECT_TRUE(page->url.starts_with("file:///") && page->url.ends_with("/call_grid.html")) << page->url;

  const Node* grid = findNode(*page, [](const Node& n) { return n.domId == "grid"; });
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->role, "AXGroup");
  EXPECT_EQ(grid->classes, (std::vector<std::string>{"grid"}));
  ASSERT_EQ(grid->children().size(), 3u);
  EXPECT_EQ(grid->children()[0]->classes, (std::vector<std::string>{"tile", "p1", "speaking"}));
  EXPECT_EQ(grid->children()[2]->domId, "t3");

  const char* names[] = {"Alice Example", "Bob Builder", "Carol Jones"};
  for (size_t i = 0; i < 3; ++i) {
    const Node* name = findNode(*grid->children()[i], [](const Node& n) { return n.role == "AXStaticText"; });
    ASSERT_TRUE(name) << names[i];
    EXPECT_EQ(name->value, names[i]);
    EXPECT_EQ(name->title, "");
    // The tile holds its name, on screen, and tiles sit side by side.
    ASSERT_TRUE(name->frame && grid->children()[i]->frame);
    const Rect& tile = *grid->children()[i]->frame;
    EXPECT_NEAR(tile.w(), 300, 2);
    EXPECT_NEAR(tile.h(), 170, 2);
    EXPECT_GE(name->frame->x, tile.x);
    EXPECT_LE(name->frame->x + name->frame->w(), tile.x + tile.w() + 1);
    if (i > 0) {
      EXPECT_NEAR(tile.x - grid->children()[i - 1]->frame->x, 308, 2);
    }
  }

  const Node* bar = findNode(*page, [](const Node& n) { return n.role == "AXToolbar"; });
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->classes, (std::vector<std::string>{"bar"}));
  const Node* mute = findNode(*bar, [](const Node& n) { return n.role == "AXButton" && n.title == "Mute"; });
  const Node* leave =
      findNode(*bar, [](const Node& n) { return n.role == "AXButton" && n.desc == "Leave call"; });
  EXPECT_TRUE(mute);
  ASSERT_TRUE(leave);
  EXPECT_EQ(leave->title, "");
  const Node* tip =
      findNode(*bar, [](const Node& n) { return n.subrole.find("Tooltip") != std::string::npos; });
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->role, "AXGroup");
  EXPECT_EQ(tip->text(), "Camera is off");

  // A tile read again on its own, as sampling does, is the same element under the same number.
  const std::optional<platform::Element> tile = elements.element(grid->children()[1]->ref);
  ASSERT_TRUE(tile);
  std::unique_ptr<Node> again = reader.capture(*tile, tileDepth);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ref, grid->children()[1]->ref);
  EXPECT_EQ(again->classes, grid->children()[1]->classes);
}

// Roles are remembered from one capture to the next, kept current by the tree changes the
// browser announces on the bus; it announces a role changed in place too, so the next capture
// reads the new role.
TEST(AtspiRoleMemoryTest, ARoleChangedInPlaceIsReadAtTheNextCapture) {
  ChromiumOnBus browser(testing_support::sourceFile("platform/atspi/tests/fixtures/role_flip.html"));
  KAVRI_NEEDS(browser);
  ASSERT_TRUE(browser.joined(60s)) << browser.log();
  std::unique_ptr<platform::Accessibility> service = platform::systemAccessibility();
  std::unique_ptr<platform::Accessibility> fresh = platform::systemAccessibility();  // reads each role anew
  Elements elements;
  Reader reader(*service, elements);
  const std::optional<platform::Element> app = service->application(browser.pid());
  ASSERT_TRUE(app);
  // The capture's role of the flipping element, and that of a read made right after it.
  std::optional<platform::Element> area;
  const auto both = [&]() -> std::optional<std::pair<std::string, std::string>> {
    reader.enableWebAccessibility(*app);
    if (!area) area = find(reader, *app, "AXWebArea");
    const std::unique_ptr<Node> tree = area ? reader.capture(*area, maxDepth) : nullptr;
    const Node* flip = tree ? findNode(*tree, [](const Node& n) { return n.domId == "flip"; }) : nullptr;
    if (!flip) return std::nullopt;
    return std::pair{flip->role, textOf(fresh->read(*elements.element(flip->ref), "AXRole"))};
  };
  ASSERT_TRUE(testing_support::waitUntil([&] { return both().has_value(); }, 30s, 250ms));
  std::set<std::string> seen;
  int stale = 0;
  for (int round = 0; round < 40; ++round) {
    std::optional<std::pair<std::string, std::string>> roles = both();
    ASSERT_TRUE(roles);
    // A flip between the two reads differs once; a remembered role past its change, again.
    if (roles->first != roles->second) roles = both();
    ASSERT_TRUE(roles);
    if (roles->first != roles->second) ++stale;
    seen.insert(roles->first);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(stale, 0);
  EXPECT_GE(seen.size(), 3u);  // the changes were seen, not one role all along
}

// The shape of a captured tree: each element's role, id and name, and its children in order.
std::string shape(const Node& node) {
  std::string text =
      node.role + "#" + node.domId + "'" + node.title + "'" + node.value + "'" + node.desc + "'(";
  for (const auto& child : node.children()) text += shape(*child) + ",";
  return text + ")";
}

TEST(AtspiTreeMemoryTest, EveryChangeOfTheTreeIsReadAtTheNextCapture) {
  ChromiumOnBus browser(testing_support::sourceFile("platform/atspi/tests/fixtures/tree_churn.html"));
  KAVRI_NEEDS(browser);
  ASSERT_TRUE(browser.joined(60s)) << browser.log();
  std::unique_ptr<platform::Accessibility> service = platform::systemAccessibility();
  Elements elements;
  Reader reader(*service, elements);
  const std::optional<platform::Element> app = service->application(browser.pid());
  ASSERT_TRUE(app);
  std::optional<platform::Element> area;
  // The shape of the page through the service that remembers what it read before.
  const auto kept = [&]() -> std::optional<std::string> {
    reader.enableWebAccessibility(*app);
    if (!area) area = find(reader, *app, "AXWebArea");
    const std::unique_ptr<Node> tree = area ? reader.capture(*area, maxDepth) : nullptr;
    if (!tree) return std::nullopt;
    return shape(*tree);
  };
  // The shape through a service that has never read the page.
  const auto anew = [&]() -> std::optional<std::string> {
    std::unique_ptr<platform::Accessibility> fresh = platform::systemAccessibility();
    Elements freshElements;
    Reader freshReader(*fresh, freshElements);
    const std::optional<platform::Element> freshApp = fresh->application(browser.pid());
    const std::optional<platform::Element> page =
        freshApp ? find(freshReader, *freshApp, "AXWebArea") : std::nullopt;
    const std::unique_ptr<Node> tree = page ? freshReader.capture(*page, maxDepth) : nullptr;
    if (!tree) return std::nullopt;
    return shape(*tree);
  };
  ASSERT_TRUE(testing_support::waitUntil([&] { return kept() && anew(); }, 30s, 250ms));
  std::set<std::string> seen;
  int compared = 0;
  // Rounds go on until 20 have compared across 8 shapes of the page (a slow build compares fewer
  // of its rounds), within a bound.
  const auto until = std::chrono::steady_clock::now() + 150s;
  for (int round = 0;
       round < 60 || ((compared < 20 || seen.size() < 8) && std::chrono::steady_clock::now() < until);
       ++round) {
    std::this_thread::sleep_for(100ms);  // the page changes every 600 ms
    // Read anew before and after: where both agree, the page held still in between, and the
    // capture in the middle must be exactly that page.
    const std::optional<std::string> before = anew();
    const std::optional<std::string> capture = kept();
    const std::optional<std::string> after = anew();
    ASSERT_TRUE(before && capture && after);
    if (*before != *after) continue;
    ++compared;
    EXPECT_EQ(*capture, *before) << "a capture read what the page was before";
    seen.insert(*capture);
  }
  EXPECT_GE(compared, 20);
  EXPECT_GE(seen.size(), 8u);  // the page changed under the captures
}

TEST(AtspiTrustTest, NoBusIsNotTrustedAndReadsNothing) {
  testing_support::Environment::isolated().applyToThisProcess();
  std::unique_ptr<platform::Accessibility> service = platform::systemAccessibility();
  EXPECT_FALSE(service->isTrusted());
  EXPECT_FALSE(service->isTrusted(true));
  EXPECT_FALSE(service->application(::getpid()));
  EXPECT_FALSE(service->takeNote());
}

// A private session bus of this process's own, whose accessibility bus its launcher starts on
// demand; the process's environment is the isolated one again when it ends, failed or not.
class OwnSession {
 public:
  OwnSession() : bus_(withoutAddress(home_)) {
    if (!bus_.unavailable()) home_.environment().applyToThisProcess();
  }
  ~OwnSession() { testing_support::Environment::isolated().applyToThisProcess(); }
  const std::optional<std::string>& unavailable() const { return bus_.unavailable(); }
  bool missing() const { return bus_.missing(); }

 private:
  // The accessibility bus is the one the session's launcher names.
  static testing_support::PrivateHome& withoutAddress(testing_support::PrivateHome& home) {
    home.environment().unset("AT_SPI_BUS_ADDRESS");
    return home;
  }
  testing_support::PrivateHome home_;
  testing_support::PrivateBus bus_;
};

TEST(AtspiTrustTest, ThePromptSwitchesTheBusOnAndSaysSoOnce) {
  const OwnSession session;
  KAVRI_NEEDS(session);
  std::unique_ptr<platform::Accessibility> service = platform::systemAccessibility();
  EXPECT_FALSE(service->isTrusted()) << "the bus starts switched off";
  EXPECT_FALSE(service->takeNote());
  EXPECT_TRUE(service->isTrusted(true));
  const std::optional<std::string> note = service->takeNote();
  ASSERT_TRUE(note);
  EXPECT_NE(note->find("restarted"), std::string::npos) << *note;
  EXPECT_FALSE(service->takeNote());
  EXPECT_TRUE(platform::atspi::accessibilityBus(false, false, 5s).enabled);
  EXPECT_TRUE(service->isTrusted());
  EXPECT_TRUE(service->isTrusted(true));
  EXPECT_FALSE(service->takeNote()) << "already on: nothing to restart";
}

// A peer on the accessibility bus of this process's session: each call that comes to it is
// handed to `take`, in the order the calls came, on the connection's own thread.
class BusPeer {
 public:
  using Take = std::function<void(GDBusConnection*, GDBusMessage*)>;
  explicit BusPeer(Take take)
      : take_(std::move(take)), connection_(testing_support::accessibilityBusConnection(5000ms)) {
    if (!connection_) return;
    g_dbus_connection_add_filter(connection_, filter, this, nullptr);
    name_ = g_dbus_connection_get_unique_name(connection_);
  }
  ~BusPeer() {
    if (!connection_) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);  // no call reaches `take` after this
    g_object_unref(connection_);
  }
  const std::string& name() const { return name_; }

 private:
  static GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                              gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
      return message;
    static_cast<BusPeer*>(self)->take_(connection, message);
    g_object_unref(message);
    return nullptr;  // taken
  }
  Take take_;
  GDBusConnection* connection_ = nullptr;
  std::string name_;
};

// An application of a panel "/r" holding a static text "/s", and an empty panel "/q", that
// answers every call in the order the calls came. When the text is first asked for its
// properties, it answers with its name, then renames it and announces the new name: the
// announcement comes between the answers of one round of reads.
class RenamingApplication {
 public:
  RenamingApplication() : peer_([this](GDBusConnection* c, GDBusMessage* m) { answer(c, m); }) {}
  const std::string& name() const { return peer_.name(); }
  // How often the text was asked for all its properties.
  int textReads() const { return textReads_; }

 private:
  void answer(GDBusConnection* connection, GDBusMessage* call) {
    const std::string path = g_dbus_message_get_path(call);
    const std::string method = g_dbus_message_get_member(call);
    const bool text = path == "/s";
    if (text && method == "GetAll") ++textReads_;
    GVariant* body = nullptr;
    if (method == "GetRole") {
      body = g_variant_new("(u)", text ? 116u : 39u);
    } else if (method == "GetAll") {
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&properties, "{sv}", "Name", g_variant_new_string(text ? textName_.c_str() : ""));
      g_variant_builder_add(&properties, "{sv}", "Description", g_variant_new_string(""));
      g_variant_builder_add(&properties, "{sv}", "Parent",
                            g_variant_new("(so)", text ? name().c_str() : "", text ? "/r" : "/"));
      g_variant_builder_add(&properties, "{sv}", "ChildCount", g_variant_new_int32(path == "/r" ? 1 : 0));
      body = g_variant_new("(a{sv})", &properties);
    } else if (method == "GetAttributes") {
      body = g_variant_new_parsed("(@a{ss} {'class': 'said'},)");
    } else if (method == "GetExtents") {
      body = g_variant_new("((iiii))", 0, 0, 100, text ? 20 : 40);
    } else if (method == "GetMatches") {
      GVariantBuilder below;
      g_variant_builder_init(&below, G_VARIANT_TYPE("a(so)"));
      if (path == "/r") g_variant_builder_add(&below, "(so)", name().c_str(), "/s");
      body = g_variant_new("(a(so))", &below);
    } else if (method == "GetChildren") {
      GVariantBuilder children;
      g_variant_builder_init(&children, G_VARIANT_TYPE("a(so)"));
      if (path == "/r") g_variant_builder_add(&children, "(so)", name().c_str(), "/s");
      body = g_variant_new("(a(so))", &children);
    } else if (method == "Ping") {
      body = nullptr;
    } else {
      GDBusMessage* refused =
          g_dbus_message_new_method_error(call, "org.freedesktop.DBus.Error.UnknownMethod", "no");
      g_dbus_connection_send_message(connection, refused, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(refused);
      return;
    }
    GDBusMessage* reply = g_dbus_message_new_method_reply(call);
    if (body) g_dbus_message_set_body(reply, body);
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    if (text && method == "GetAll" && !renamed_) {
      renamed_ = true;
      textName_ = "Renamed";
      GDBusMessage* told = g_dbus_message_new_signal("/s", "org.a11y.atspi.Event.Object", "PropertyChange");
      g_dbus_message_set_body(told, g_variant_new("(siiva{sv})", "accessible-name", 0, 0,
                                                  g_variant_new_string("Renamed"), nullptr));
      g_dbus_connection_send_message(connection, told, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
      g_object_unref(told);
    }
  }

  std::atomic<int> textReads_{0};
  bool renamed_ = false;  // on the connection's thread only
  std::string textName_ = "First";
  BusPeer peer_;  // last: it calls `answer` until it is gone
};

TEST(AtspiHungApplicationTest, AnApplicationThatNeverAnswersCostsOneBoundedWait) {
  const OwnSession session;
  KAVRI_NEEDS(session);
  std::unique_ptr<platform::Accessibility> service = platform::systemAccessibility();
  ASSERT_TRUE(service->isTrusted(true));
  BusPeer peer([](GDBusConnection*, GDBusMessage*) {});  // takes every call and never answers
  ASSERT_FALSE(peer.name().empty()) << "the peer could not join the accessibility bus";
  const platform::Element hung = platform::atspi::element({peer.name(), "/org/a11y/atspi/accessible/1"});
  Elements elements;
  Reader reader(*service, elements);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(reader.capture(hung, maxDepth));
  const auto first = std::chrono::steady_clock::now() - start;
  EXPECT_LT(first, 4s) << "a capture waits for its budget, not for ever";
  const auto again = std::chrono::steady_clock::now();
  EXPECT_FALSE(reader.capture(hung, tileDepth));
  EXPECT_FALSE(service->read(hung, "AXURL"));
  EXPECT_FALSE(service->setFlag(hung, "AXManualAccessibility", true));
  // Left alone, these cost no wait at all; asked again, they would cost a budget of 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - again, 1s) << "an application that timed out is left alone";
}

TEST(AtspiTreeMemoryTest, ANameAnnouncedWhileItsReadIsOutIsReadAgain) {
  const OwnSession session;
  KAVRI_NEEDS(session);
  std::unique_ptr<platform::Accessibility> service = platform::systemAccessibility();
  ASSERT_TRUE(service->isTrusted(true));
  RenamingApplication app;
  ASSERT_FALSE(app.name().empty()) << "the application could not join the accessibility bus";
  Elements elements;
  Reader reader(*service, elements);
  // A first capture elsewhere in the application has the bus hand on its announcements.
  ASSERT_TRUE(reader.capture(platform::atspi::element({app.name(), "/q"}), tileDepth));
  const platform::Element panel = platform::atspi::element({app.name(), "/r"});
  // The first capture of the text reads its old name, and the new one is announced before the
  // round of reads is over: what it read must not be remembered. The next reads the new name
  // in full and remembers it; the last asks the text for its attributes alone.
  const struct {
    const char* value;
    int reads;
  } expected[] = {{"First", 1}, {"Renamed", 2}, {"Renamed", 2}};
  for (const auto& [value, reads] : expected) {
    const std::unique_ptr<Node> tree = reader.capture(panel, tileDepth);
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->children().size(), 1u);
    EXPECT_EQ(tree->children()[0]->value, value);
    EXPECT_EQ(app.textReads(), reads);
  }
}

}  // namespace
}  // namespace voxtrail
