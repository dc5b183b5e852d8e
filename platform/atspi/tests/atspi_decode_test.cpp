// The accessibility bus's replies as decoded, and what they mean as the attributes the
// capture code reads. The replies are those Chromium sends (its object attributes, its name
// sources), written in GVariant text form and turned into the bytes that come over the bus.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/atspi/atspi_bus.h"
#include "platform/atspi/atspi_decode.h"
#include "platform/atspi/atspi_gecko.h"
#include "platform/atspi/running_applications_atspi.h"

namespace platform::atspi {
namespace {

const Dbus& api() {
  const Dbus* loaded = dbus();
  if (!loaded) std::abort();  // libdbus is installed wherever this builds
  return *loaded;
}

// A method return whose body is parsed from text with its type, as libdbus reads it off the
// wire; owned by the test.
class Reply {
 public:
  // With `member`, a signal of `interface` from the object `path` instead.
  Reply(const char* typeText, const char* text, const char* path = nullptr, const char* interface = nullptr,
        const char* member = nullptr) {
    GError* error = nullptr;
    GVariant* body = g_variant_parse(G_VARIANT_TYPE(typeText), text, nullptr, nullptr, &error);
    if (error) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    GDBusMessage* made = member ? g_dbus_message_new_signal(path, interface, member) : g_dbus_message_new();
    if (!member) g_dbus_message_set_message_type(made, G_DBUS_MESSAGE_TYPE_METHOD_RETURN);
    if (!member) g_dbus_message_set_reply_serial(made, 1);
    g_dbus_message_set_serial(made, 2);
    g_dbus_message_set_body(made, body);
    gsize size = 0;
    guchar* wire = g_dbus_message_to_blob(made, &size, G_DBUS_CAPABILITY_FLAGS_NONE, &error);
    g_object_unref(made);
    if (!wire) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    DBusError refused;
    dbus_error_init(&refused);
    message_ = dbus_message_demarshal(reinterpret_cast<const char*>(wire), static_cast<int>(size), &refused);
    if (!message_) ADD_FAILURE() << refused.message;
    dbus_error_free(&refused);
    g_free(wire);
  }
  ~Reply() {
    if (message_) dbus_message_unref(message_);
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  DBusMessage* get() const { return message_; }

 private:
  DBusMessage* message_ = nullptr;
};

std::optional<std::string> text(const std::optional<Value>& value) {
  if (!value) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&*value)) return *s;
  return std::nullopt;
}

TEST(AtspiRoleTest, EveryRoleTheRecognitionReadsHasItsCounterpart) {
  struct Row {
    uint32_t atspi;
    const char* ax;
    const char* subrole;
  };
  const Row rows[] = {
      {95, "AXWebArea", ""},     {43, "AXButton", ""},   {62, "AXButton", ""},
      {116, "AXStaticText", ""}, {39, "AXGroup", ""},    {85, "AXGroup", ""},
      {99, "AXGroup", ""},       {63, "AXToolbar", ""},  {37, "AXTab", ""},
      {38, "AXTabGroup", ""},    {88, "AXLink", ""},     {79, "AXTextField", ""},
      {61, "AXTextArea", ""},    {11, "AXComboBox", ""}, {33, "AXMenu", ""},
      {35, "AXMenuItem", ""},    {34, "AXMenuBar", ""},  {83, "AXHeading", ""},
      {51, "AXSlider", ""},      {7, "AXCheckBox", ""},  {44, "AXRadioButton", ""},
      {130, "AXSwitch", ""},     {27, "AXImage", ""},    {64, "AXGroup", "AXUserInterfaceTooltip"},
      {75, "AXApplication", ""}, {23, "AXWindow", ""},   {4000, "AXGroup", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.atspi);
    Facts facts;
    facts.role = row.atspi;
    EXPECT_EQ(text(attributeValue("AXRole", facts)), row.ax);
    if (*row.subrole) {
      EXPECT_EQ(text(attributeValue("AXSubrole", facts)), row.subrole);
    } else {
      EXPECT_FALSE(attributeValue("AXSubrole", facts));
    }
  }
  Facts defunct;
  defunct.role = role::invalid;
  EXPECT_FALSE(attributeValue("AXRole", defunct));  // an invalid object gives no node
  EXPECT_FALSE(attributeValue("AXRole", Facts{}));  // nor does a failed role read
}

TEST(AtspiDecodeTest, ChildListsKeepTheirOrderDropBadNamesAndAreBounded) {
  const Reply reply("(a(so))",
                    "([(':1.0', '/org/a11y/atspi/accessible/7'), ('not a name', '/x'),"
                    " (':1.0', '/org/a11y/atspi/accessible/8')],)");
  std::optional<std::vector<Ref>> refs = decodeRefs(api(), reply.get());
  ASSERT_TRUE(refs);
  EXPECT_EQ(*refs, (std::vector<Ref>{{":1.0", "/org/a11y/atspi/accessible/7"},
                                     {":1.0", "/org/a11y/atspi/accessible/8"}}));
  EXPECT_EQ(decodeRefs(api(), reply.get(), 1)->size(), 1u);
}

TEST(AtspiDecodeTest, ObjectsAnApplicationNamesOnAnotherBusAreDropped) {
  const Reply reply("(a(so))",
                    "([(':1.0', '/a'), (':1.7', '/b'), (':1.0', '/c'), ('org.a11y.atspi.Registry', '/d')],)");
  EXPECT_EQ(*decodeRefs(api(), reply.get(), maxChildren, ":1.0"),
            (std::vector<Ref>{{":1.0", "/a"}, {":1.0", "/c"}}));
  EXPECT_EQ(decodeRefs(api(), reply.get(), maxChildren)->size(), 4u) << "without an owner, all are kept";
  EXPECT_TRUE(decodeRefs(api(), reply.get(), maxChildren, ":1.9")->empty());
}

TEST(AtspiDecodeTest, TheRegistrysAnnouncementOfADepartureNamesTheApplication) {
  constexpr const char* root = "/org/a11y/atspi/accessible/root";
  constexpr const char* events = "org.a11y.atspi.Event.Object";
  const struct {
    const char* type;
    const char* body;
    const char* path;
    const char* member;
    std::optional<std::string> gone;
  } cases[] = {
      {"(siiv(so))",
       "('remove', 3, 0, <(':1.42', objectpath '/org/a11y/atspi/accessible/root')>, (':1.1', '/'))", root,
       "ChildrenChanged", ":1.42"},
      {"(siiva{sv})",
       "('remove', 0, 0, <(':1.43', objectpath '/org/a11y/atspi/accessible/root')>, @a{sv} {})", root,
       "ChildrenChanged", ":1.43"},
      {"(siiv(so))", "('add', 3, 0, <(':1.42', objectpath '/r')>, (':1.1', '/'))", root, "ChildrenChanged",
       std::nullopt},
      {"(siiv(so))", "('remove', 3, 0, <(':1.42', objectpath '/r')>, (':1.1', '/'))", "/other",
       "ChildrenChanged", std::nullopt},
      {"(siiv(so))", "('remove', 3, 0, <(':1.42', objectpath '/r')>, (':1.1', '/'))", root, "PropertyChange",
       std::nullopt},
      {"(siiv(so))", "('remove', 3, 0, <'not a reference'>, (':1.1', '/'))", root, "ChildrenChanged",
       std::nullopt},
      {"(siiv(so))", "('remove', 3, 0, <('org.a11y.atspi.Registry', objectpath '/r')>, (':1.1', '/'))", root,
       "ChildrenChanged", std::nullopt},
      {"(s)", "('remove',)", root, "ChildrenChanged", std::nullopt},
  };
  for (const auto& c : cases) {
    const Reply signal(c.type, c.body, c.path, events, c.member);
    EXPECT_EQ(departed(api(), signal.get()), c.gone) << c.body;
  }
  const Reply answer("(siiv(so))", "('remove', 3, 0, <(':1.42', objectpath '/r')>, (':1.1', '/'))");
  EXPECT_FALSE(departed(api(), answer.get())) << "a method return announces nothing";
}

TEST(AtspiDecodeTest, RepliesOfAnotherTypeAreAbsent) {
  const Reply number("(i)", "(7,)");
  const Reply words("(as)", "(['a'],)");
  EXPECT_FALSE(decodeRefs(api(), words.get()));
  EXPECT_FALSE(decodeUint(api(), number.get()));
  EXPECT_FALSE(decodeString(api(), number.get()));
  EXPECT_FALSE(decodeBooleanProperty(api(), number.get()));
  EXPECT_FALSE(decodeExtents(api(), number.get()));
  EXPECT_FALSE(decodeAttributes(api(), words.get()));
  EXPECT_FALSE(decodeProperties(api(), words.get()));
  EXPECT_FALSE(decodeUint(api(), nullptr));  // no reply at all
  const Reply notBoolean("(v)", "(<'yes'>,)");
  EXPECT_FALSE(decodeBooleanProperty(api(), notBoolean.get()));
}

TEST(AtspiDecodeTest, EmptyListsAreEmptyAndLongOnesAreBounded) {
  EXPECT_EQ(decodeRefs(api(), Reply("(a(so))", "(@a(so) [],)").get()), std::vector<Ref>{});
  EXPECT_EQ(decodeAttributes(api(), Reply("(a{ss})", "(@a{ss} {},)").get()), Attributes{});
  std::string many = "({";
  for (int i = 0; i < 1500; ++i) many += (i ? ", 'k" : "'k") + std::to_string(i) + "': 'v'";
  many += "},)";
  const std::optional<Attributes> bounded = decodeAttributes(api(), Reply("(a{ss})", many.c_str()).get());
  ASSERT_TRUE(bounded);
  EXPECT_EQ(bounded->size(), 1000u);
  EXPECT_EQ(bounded->back(), (std::pair<std::string, std::string>{"k999", "v"}));
}

TEST(AtspiDecodeTest, ChromiumPropertiesCarryNameDescriptionParentCountAndAttributes) {
  const Reply reply("(a{sv})",
                    "({'Parent': <(':1.0', objectpath '/org/a11y/atspi/accessible/166')>,"
                    " 'Name': <'Alice Example'>, 'Description': <''>,"
                    " 'Attributes': <{'class': 'tile p1', 'id': 'g'}>, 'ChildCount': <2>,"
                    " 'Locale': <'C'>, 'AccessibleId': <''>},)");
  std::optional<Properties> p = decodeProperties(api(), reply.get());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "Alice Example");
  EXPECT_EQ(p->description, "");
  EXPECT_EQ(p->parent, (Ref{":1.0", "/org/a11y/atspi/accessible/166"}));
  EXPECT_EQ(p->childCount, 2);
  ASSERT_TRUE(p->attributes);
  EXPECT_EQ(*p->attributes, (Attributes{{"class", "tile p1"}, {"id", "g"}}));

  const Reply wrongKinds("(a{sv})", "({'Name': <7>, 'ChildCount': <'x'>, 'Attributes': <[1]>},)");
  std::optional<Properties> odd = decodeProperties(api(), wrongKinds.get());
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->name, "");
  EXPECT_EQ(odd->childCount, -1);
  EXPECT_FALSE(odd->attributes);
}

TEST(AtspiDecodeTest, ExtentsRolesStringsAndTheEnabledFlag) {
  EXPECT_EQ(decodeExtents(api(), Reply("((iiii))", "((18, 161, 113, 19),)").get()),
            (Extents{18, 161, 113, 19}));
  EXPECT_EQ(decodeUint(api(), Reply("(u)", "(95,)").get()), 95u);
  EXPECT_EQ(decodeString(api(), Reply("(s)", "('https://meet.google.com/abc',)").get()),
            "https://meet.google.com/abc");
  EXPECT_EQ(decodeBooleanProperty(api(), Reply("(v)", "(<true>,)").get()), true);
  EXPECT_EQ(decodeBooleanProperty(api(), Reply("(v)", "(<false>,)").get()), false);
  EXPECT_EQ(decodeAttributes(api(), Reply("(a{ss})", "({'tag': 'div'},)").get()),
            (Attributes{{"tag", "div"}}));
}

// One element as Chromium describes it.
Facts chromium(uint32_t atspiRole, std::string name, const char* nameFrom, Attributes more = {},
               std::string description = "") {
  Facts facts;
  facts.role = atspiRole;
  Properties p;
  p.name = std::move(name);
  p.description = std::move(description);
  Attributes attributes = std::move(more);
  if (nameFrom) attributes.emplace_back("name-from", nameFrom);
  p.attributes = std::move(attributes);
  facts.properties = std::move(p);
  return facts;
}

TEST(AtspiMappingTest, NamesGoWhereTheRecognitionLooksForThem) {
  struct Case {
    const char* what;
    Facts facts;
    std::optional<std::string> title, value, desc;
  };
  const Case cases[] = {
      {"static text is a value",
       chromium(role::staticText, "Alice Example", "contents"),
       {},
       "Alice Example",
       {}},
      {"a caption is a title", chromium(43, "Mute", "contents"), "Mute", {}, {}},
      {"an aria-label is a description", chromium(43, "Leave call", "attribute"), {}, {}, "Leave call"},
      {"a label from another element too", chromium(85, "Alice", "related-element"), {}, {}, "Alice"},
      {"a browser tab's name is its title",
       chromium(role::pageTab, "Meet - abc", "attribute"),
       "Meet - abc",
       {},
       {}},
      {"a page's name is its title", chromium(role::documentWeb, "Meet", "related-element"), "Meet", {}, {}},
      {"an aria-description", chromium(43, "Mute", "contents", {}, "Alice's mic"), "Mute", {}, "Alice's mic"},
      {"no name source at all", chromium(85, "Tile", nullptr), "Tile", {}, {}},
      {"no name", chromium(85, "", "contents"), {}, {}, {}},
      // Gecko says only whether a name was given (aria-label, a label element, a title).
      {"a given name in Firefox is a description",
       chromium(43, "Leave call", nullptr, {{"explicit-name", "true"}, {"tag", "button"}}),
       {},
       {},
       "Leave call"},
      {"a name from the contents in Firefox is a title",
       chromium(43, "Mute", nullptr, {{"tag", "button"}}),
       "Mute",
       {},
       {}},
      {"a name-from wins over explicit-name",
       chromium(43, "Mute", "contents", {{"explicit-name", "true"}}),
       "Mute",
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text(attributeValue("AXTitle", c.facts)), c.title);
    EXPECT_EQ(text(attributeValue("AXValue", c.facts)), c.value);
    EXPECT_EQ(text(attributeValue("AXDescription", c.facts)), c.desc);
  }
}

// Firefox's replies of its Text interface and its states, as Firefox ESR sent them.
TEST(AtspiDecodeTest, TextSpansCharacterBoxesStatesAndTheToolkitName) {
  EXPECT_EQ(decodeTextSpan(api(), Reply("(sii)", "('Alice Smith', 1, 12)").get()),
            (TextSpan{"Alice Smith", 1, 12}));
  EXPECT_EQ(decodeTextSpan(api(), Reply("(sii)", "('x', 5, 2)").get()),
            std::nullopt);  // ends before it starts
  EXPECT_EQ(decodeTextSpan(api(), Reply("(sii)", "('x', -1, 2)").get()), std::nullopt);
  EXPECT_EQ(decodeBox(api(), Reply("(iiii)", "(20, 333, 9, 18)").get()), (Extents{20, 333, 9, 18}));
  EXPECT_EQ(decodeBox(api(), Reply("((iiii))", "((20, 333, 9, 18),)").get()), std::nullopt);
  // showing (25) and visible (30), the state of the tab in front; a tab behind is not showing.
  EXPECT_EQ(decodeStates(api(), Reply("(au)", "([1107296256, 0],)").get()),
            (uint64_t{1} << 25) | (uint64_t{1} << 30));
  EXPECT_EQ(decodeStates(api(), Reply("(au)", "([1073741824, 0],)").get()).value() & stateShowing, 0u);
  EXPECT_EQ(decodeStates(api(), Reply("(au)", "([1, 2, 4],)").get()), (uint64_t{2} << 32) | 1);
  EXPECT_EQ(decodeStringProperty(api(), Reply("(v)", "(<'Gecko'>,)").get()), "Gecko");
  EXPECT_EQ(decodeStringProperty(api(), Reply("(v)", "(<true>,)").get()), std::nullopt);
  EXPECT_EQ(spanning(Extents{20, 333, 9, 18}, Extents{96, 333, 9, 18}), (Extents{20, 333, 85, 18}));
  EXPECT_EQ(spanning(std::nullopt, Extents{1, 2, 3, 4}), (Extents{1, 2, 3, 4}));
  EXPECT_EQ(spanning(Extents{-1, -1, -1, -1}, Extents{1, 2, 3, 4}), std::nullopt);
  EXPECT_EQ(spanning(Extents{INT32_MIN, 0, 1, 1}, Extents{INT32_MAX - 1, 0, 1, 1}), std::nullopt);
  // A tile's avatar letter above its name: not one line, whatever the line query said.
  EXPECT_TRUE(onOneLine(Extents{20, 333, 9, 18}, Extents{96, 333, 9, 18}));
  EXPECT_TRUE(onOneLine(Extents{20, 333, 9, 18}, Extents{96, 340, 9, 12}));  // a smaller font
  EXPECT_FALSE(onOneLine(Extents{270, 180, 30, 40}, Extents{96, 333, 9, 18}));
  EXPECT_FALSE(onOneLine(Extents{-1, -1, -1, -1}, Extents{96, 333, 9, 18}));
  EXPECT_FALSE(onOneLine(std::nullopt, Extents{96, 333, 9, 18}));
}

TEST(AtspiMappingTest, ClassesIdsGeometryAndChildren) {
  Facts facts =
      chromium(85, "", nullptr, {{"class", "  tile\tp1 speaking "}, {"id", "g"}, {"display", "grid"}});
  facts.extents = Extents{18, 161, 1034, -1};
  facts.children = std::vector<Ref>{{":1.0", "/a/1"}, {":1.0", "/a/2"}};
  std::optional<Value> classes = attributeValue("AXDOMClassList", facts);
  ASSERT_TRUE(classes);
  EXPECT_EQ(std::get<Texts>(*classes), (Texts{"tile", "p1", "speaking"}));
  EXPECT_EQ(text(attributeValue("AXDOMIdentifier", facts)), "g");
  EXPECT_EQ(point(*attributeValue("AXPosition", facts)), (Point{18, 161}));
  EXPECT_EQ(size(*attributeValue("AXSize", facts)), (Size{1034, -1}));
  std::optional<Value> children = attributeValue("AXChildren", facts);
  ASSERT_TRUE(children);
  const auto& list = std::get<ElementList>(*children);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], element(Ref{":1.0", "/a/2"}));
  EXPECT_FALSE(list[0] == list[1]);

  const Facts bare = chromium(85, "", nullptr);
  EXPECT_FALSE(attributeValue("AXDOMClassList", bare));
  EXPECT_FALSE(attributeValue("AXDOMIdentifier", bare));
  EXPECT_FALSE(attributeValue("AXPosition", bare));
  EXPECT_FALSE(attributeValue("AXChildren", bare));
  EXPECT_FALSE(attributeValue("AXNoSuchThing", facts));

  // Attributes read apart (toolkits that keep them out of the properties) serve as well.
  Facts apart;
  apart.role = 85;
  apart.properties = Properties{};
  apart.attributes = Attributes{{"class", "bar"}};
  EXPECT_EQ(std::get<Texts>(*attributeValue("AXDOMClassList", apart)), (Texts{"bar"}));
}

TEST(AtspiMappingTest, ElementIdentityIsTheBusNameAndPath) {
  const Element a = element(Ref{":1.0", "/org/a11y/atspi/accessible/7"});
  const Element same = element(Ref{":1.0", "/org/a11y/atspi/accessible/7"});
  const Element otherApp = element(Ref{":1.5", "/org/a11y/atspi/accessible/7"});
  EXPECT_EQ(a, same);
  EXPECT_EQ(a.hash(), same.hash());
  EXPECT_FALSE(a == otherApp);
  ASSERT_TRUE(refOf(a));
  EXPECT_EQ(refOf(a)->path, "/org/a11y/atspi/accessible/7");
  EXPECT_FALSE(refOf(Element()));
}

TEST(AtspiMappingTest, AddressesGiveTheirHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://meet.google.com/abc-defg-hij", "meet.google.com"},
      {"https://meet.google.com", "meet.google.com"},
      {"https://user:pw@meet.google.com:8443/x?y#z", "meet.google.com"},
      {"http://[::1]:80/", "[::1]"},
      {"file:///tmp/page.html", ""},
      {"about:blank", ""},
      {"", ""},
      {"meet.google.com/abc", ""},
  };
  for (const auto& [address, host] : cases) {
    SCOPED_TRACE(address);
    const Url url = urlOf(address);
    EXPECT_EQ(url.absolute, address);
    EXPECT_EQ(url.host, host);
  }
}

TEST(RunningBrowsersTest, AProcessIsKeptWhenItsApplicationIsOneOfTheBrowsers) {
  const std::string_view ids[] = {"chromium", "org.chromium.Chromium"};
  const auto applicationOf = [](int pid) -> std::optional<DesktopApplication> {
    switch (pid) {
      case 10:
        return DesktopApplication{"/usr/share/applications/chromium.desktop", "chromium",
                                  "Chromium Web Browser"};
      case 20:
        return DesktopApplication{"/usr/share/applications/org.gnome.Terminal.desktop", "org.gnome.Terminal",
                                  "Terminal"};
      case 30:
        return DesktopApplication{"/x/org.chromium.Chromium.desktop", "org.chromium.Chromium", "Chromium"};
      default:
        return std::nullopt;  // no desktop entry, or gone
    }
  };
  const int pids[] = {20, 10, 99, 10, 30};
  EXPECT_EQ(runningAmong(pids, ids, applicationOf),
            (std::vector<RunningApplication>{{10, "Chromium Web Browser"}, {30, "Chromium"}}));
  EXPECT_TRUE(runningAmong(pids, {}, applicationOf).empty());
}

}  // namespace
}  // namespace platform::atspi
