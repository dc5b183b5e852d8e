#include "platform/atspi/atspi_decode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

namespace platform::atspi {
namespace {

// A reading position in a message, every step checked against the type found there.
class Cursor {
 public:
  // At the first value of `reply`'s body, when its signature is `signature`.
  static std::optional<Cursor> of(const Dbus& api, DBusMessage* reply, const char* signature) {
    if (!reply) return std::nullopt;
    const char* actual = api.signature(reply);
    if (!actual || std::strcmp(actual, signature) != 0) return std::nullopt;
    Cursor cursor(api);
    if (!api.iterInit(reply, &cursor.iter_)) return std::nullopt;  // an empty body
    return cursor;
  }

  int type() { return api_.iterArgType(&iter_); }
  bool is(int wanted) { return type() == wanted; }
  bool elementIs(int wanted) { return api_.iterElementType(&iter_) == wanted; }
  bool next() { return api_.iterNext(&iter_); }
  // Into the container here (an array, a struct, a dictionary entry, a variant).
  Cursor inside() {
    Cursor inner(api_);
    api_.iterRecurse(&iter_, &inner.iter_);
    return inner;
  }
  // The text of a string, object path or signature here; absent for any other type.
  std::optional<std::string> text() {
    const std::optional<std::string_view> chars = view();
    if (!chars) return std::nullopt;
    return std::string(*chars);
  }
  // The same text, valid while the reply lives; nothing is copied.
  std::optional<std::string_view> view() {
    const int t = type();
    if (t != DBUS_TYPE_STRING && t != DBUS_TYPE_OBJECT_PATH && t != DBUS_TYPE_SIGNATURE) return std::nullopt;
    const char* chars = nullptr;
    api_.iterGetBasic(&iter_, &chars);
    return std::string_view(chars ? chars : "");
  }
  std::optional<int32_t> int32() { return number<int32_t>(DBUS_TYPE_INT32); }
  std::optional<uint32_t> uint32() { return number<uint32_t>(DBUS_TYPE_UINT32); }
  std::optional<bool> boolean() {
    const std::optional<dbus_bool_t> value = number<dbus_bool_t>(DBUS_TYPE_BOOLEAN);
    if (!value) return std::nullopt;
    return *value != 0;
  }
  const Dbus& api() const { return api_; }

 private:
  friend std::optional<std::string> platform::atspi::departed(const Dbus& api, DBusMessage* signal);
  explicit Cursor(const Dbus& api) : api_(api) {}
  template <typename T>
  std::optional<T> number(int wanted) {
    if (type() != wanted) return std::nullopt;
    T value{};
    api_.iterGetBasic(&iter_, &value);
    return value;
  }
  const Dbus& api_;
  DBusMessageIter iter_{};
};

// A reference from the (so) pair at the cursor.
std::optional<Ref> refFrom(Cursor& at) {
  if (!at.is(DBUS_TYPE_STRUCT)) return std::nullopt;
  Cursor pair = at.inside();
  std::optional<std::string> bus = pair.is(DBUS_TYPE_STRING) ? pair.text() : std::nullopt;
  if (!bus || !pair.next() || !pair.is(DBUS_TYPE_OBJECT_PATH)) return std::nullopt;
  std::optional<std::string> path = pair.text();
  // A call to a name that is not one would never be sent (nor answered).
  if (!path || !at.api().validateBusName(bus->c_str(), nullptr)) return std::nullopt;
  return Ref{std::move(*bus), std::move(*path)};
}

// The entries of the a{ss} at the cursor.
std::optional<Attributes> attributesFrom(Cursor& at) {
  if (!at.is(DBUS_TYPE_ARRAY) || !at.elementIs(DBUS_TYPE_DICT_ENTRY)) return std::nullopt;
  Cursor entries = at.inside();
  Attributes attributes;
  for (size_t i = 0; i < 1000 && entries.is(DBUS_TYPE_DICT_ENTRY); ++i) {
    Cursor entry = entries.inside();
    std::optional<std::string> key = entry.is(DBUS_TYPE_STRING) ? entry.text() : std::nullopt;
    std::optional<std::string> value =
        key && entry.next() && entry.is(DBUS_TYPE_STRING) ? entry.text() : std::nullopt;
    if (!value) return std::nullopt;  // not a{ss}
    attributes.emplace_back(std::move(*key), std::move(*value));
    if (!entries.next()) break;
  }
  return attributes;
}

const std::string* lookup(const std::optional<Attributes>& attributes, std::string_view key) {
  if (!attributes) return nullptr;
  for (const auto& [name, value] : *attributes)
    if (name == key) return &value;
  return nullptr;
}

// HTML's class attribute is a list split at ASCII white space.
Texts classList(std::string_view classes) {
  Texts names;
  size_t at = 0;
  while (at < classes.size()) {
    const size_t start = classes.find_first_not_of(" \t\n\f\r", at);
    if (start == std::string_view::npos) break;
    size_t end = classes.find_first_of(" \t\n\f\r", start);
    if (end == std::string_view::npos) end = classes.size();
    names.emplace_back(classes.substr(start, end - start));
    at = end;
  }
  return names;
}

// The AX roles by AT-SPI role number (at-spi2-core's AtspiRole); unlisted roles are
// containers of one kind or another and read as "AXGroup".
struct RoleRow {
  uint32_t atspi;
  std::string_view ax;
  std::string_view subrole = {};
};
constexpr std::array roles = {
    RoleRow{0, ""},                                    // invalid: a defunct object, left out
    RoleRow{1, "AXStaticText"},                        // accelerator label
    RoleRow{3, "AXImage"},                             // animation
    RoleRow{7, "AXCheckBox"},                          // check box
    RoleRow{8, "AXMenuItem"},                          // check menu item
    RoleRow{10, "AXCell"},                             // column header
    RoleRow{11, "AXComboBox"},                         // combo box
    RoleRow{23, "AXWindow"},                           // frame: a top-level window
    RoleRow{26, "AXImage"},                            // icon
    RoleRow{27, "AXImage"},                            // image
    RoleRow{31, "AXList"},                             // list
    RoleRow{33, "AXMenu"},                             // menu
    RoleRow{34, "AXMenuBar"},                          // menu bar
    RoleRow{35, "AXMenuItem"},                         // menu item
    RoleRow{37, "AXTab"},                              // page tab: a browser tab or a web tab
    RoleRow{38, "AXTabGroup"},                         // page tab list
    RoleRow{39, "AXGroup"},                            // panel
    RoleRow{40, "AXTextField"},                        // password text
    RoleRow{41, "AXMenu"},                             // popup menu
    RoleRow{42, "AXProgressIndicator"},                // progress bar
    RoleRow{43, "AXButton"},                           // push button ("button" since 2.50)
    RoleRow{44, "AXRadioButton"},                      // radio button
    RoleRow{45, "AXMenuItem"},                         // radio menu item
    RoleRow{47, "AXCell"},                             // row header
    RoleRow{48, "AXScrollBar"},                        // scroll bar
    RoleRow{49, "AXScrollArea"},                       // scroll pane
    RoleRow{50, "AXSplitter"},                         // separator
    RoleRow{51, "AXSlider"},                           // slider
    RoleRow{52, "AXIncrementor"},                      // spin button
    RoleRow{55, "AXTable"},                            // table
    RoleRow{56, "AXCell"},                             // table cell
    RoleRow{57, "AXCell"},                             // table column header
    RoleRow{58, "AXCell"},                             // table row header
    RoleRow{61, "AXTextArea"},                         // text: multi-line editable text
    RoleRow{62, "AXButton"},                           // toggle button
    RoleRow{63, "AXToolbar"},                          // tool bar
    RoleRow{64, "AXGroup", "AXUserInterfaceTooltip"},  // tool tip
    RoleRow{65, "AXOutline"},                          // tree
    RoleRow{66, "AXTable"},                            // tree table
    RoleRow{69, "AXWindow"},                           // window
    RoleRow{75, "AXApplication"},                      // application
    RoleRow{79, "AXTextField"},                        // entry: single-line editable text
    RoleRow{83, "AXHeading"},                          // heading
    RoleRow{85, "AXGroup"},                            // section: a kept div
    RoleRow{88, "AXLink"},                             // link
    RoleRow{90, "AXRow"},                              // table row
    RoleRow{91, "AXRow"},                              // tree item
    RoleRow{95, "AXWebArea"},                          // document web: a web page
    RoleRow{98, "AXList"},                             // list box
    RoleRow{100, "AXImage"},                           // image map
    RoleRow{103, "AXLevelIndicator"},                  // level bar
    RoleRow{116, "AXStaticText"},                      // static: a run of text
    RoleRow{121, "AXList"},                            // description list
    RoleRow{129, "AXMenuButton"},                      // push button menu: a button that opens a menu
    RoleRow{130, "AXSwitch"},                          // switch (at-spi2-core 2.50 and later)
};

const RoleRow* rowOf(uint32_t atspiRole) {
  for (const RoleRow& row : roles)
    if (row.atspi == atspiRole) return &row;
  return nullptr;
}

bool nameIsTitle(uint32_t atspiRole) {
  switch (atspiRole) {
    case role::pageTab:  // discovery reads a tab's title
    case role::documentWeb:
    case role::frame:
    case role::window:
    case role::application:
      return true;
    default:
      return false;
  }
}

// Where an element's name goes. Chromium names a control from its contents (a button's
// caption) or from an attribute (aria-label and the like); macOS shows the first as the
// title and the second as the description, and the recognition code reads them so.
enum class NameSlot { title, value, description };

NameSlot slotOf(const Facts& facts) {
  const uint32_t r = *facts.role;
  if (r == role::staticText) return NameSlot::value;
  if (nameIsTitle(r)) return NameSlot::title;
  const std::optional<Attributes>& attributes =
      facts.properties && facts.properties->attributes ? facts.properties->attributes : facts.attributes;
  const std::string* from = lookup(attributes, "name-from");
  // Gecko says only whether the name was given (aria-label, a label, title) rather than
  // made from the contents: given, it is what Chromium calls a name from an attribute.
  if (!from) {
    const std::string* given = lookup(attributes, "explicit-name");
    return given && *given == "true" ? NameSlot::description : NameSlot::title;
  }
  if (*from == "contents") return NameSlot::title;
  return NameSlot::description;
}

}  // namespace

bool Handle::sameElement(const ElementHandle& other) const {
  const auto* handle = dynamic_cast<const Handle*>(&other);
  return handle && handle->ref_ == ref_;
}

size_t Handle::identityHash() const {
  const size_t a = std::hash<std::string>{}(ref_.bus);
  const size_t b = std::hash<std::string>{}(ref_.path);
  return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

Element element(Ref ref) {
  return Element(std::make_shared<const Handle>(std::move(ref)));
}

const Ref* refOf(const Element& element) {
  const auto* handle = dynamic_cast<const Handle*>(element.handle());
  return handle ? &handle->ref() : nullptr;
}

std::optional<std::vector<Ref>> decodeRefs(const Dbus& api, DBusMessage* reply, size_t bound,
                                           std::string_view owner) {
  std::optional<Cursor> at = Cursor::of(api, reply, "a(so)");
  if (!at) return std::nullopt;
  Cursor pairs = at->inside();
  std::vector<Ref> refs;
  for (size_t i = 0; i < bound && pairs.is(DBUS_TYPE_STRUCT); ++i) {
    std::optional<Ref> ref = refFrom(pairs);
    if (ref && (owner.empty() || ref->bus == owner)) refs.push_back(std::move(*ref));
    if (!pairs.next()) break;
  }
  return refs;
}

std::optional<std::string> departed(const Dbus& api, DBusMessage* signal) {
  if (!signal || !api.isSignal(signal, "org.a11y.atspi.Event.Object", "ChildrenChanged")) return std::nullopt;
  const char* path = api.path(signal);
  if (!path || std::string_view(path) != "/org/a11y/atspi/accessible/root") return std::nullopt;
  const char* signature = api.signature(signal);
  // The detail, two numbers, the application gone (and, in newer versions, properties).
  if (!signature || std::string_view(signature).substr(0, 4) != "siiv") return std::nullopt;
  Cursor at(api);
  if (!api.iterInit(signal, &at.iter_)) return std::nullopt;
  const std::optional<std::string_view> detail = at.view();
  if (!detail || *detail != "remove" || !at.next() || !at.next() || !at.next()) return std::nullopt;
  if (!at.is(DBUS_TYPE_VARIANT)) return std::nullopt;
  Cursor inner = at.inside();
  std::optional<Ref> gone = refFrom(inner);
  if (!gone || gone->bus.empty() || gone->bus.front() != ':') return std::nullopt;
  return std::move(gone->bus);
}

std::optional<uint32_t> decodeUint(const Dbus& api, DBusMessage* reply) {
  std::optional<Cursor> at = Cursor::of(api, reply, "u");
  return at ? at->uint32() : std::nullopt;
}

std::optional<std::string> decodeString(const Dbus& api, DBusMessage* reply) {
  std::optional<Cursor> at = Cursor::of(api, reply, "s");
  return at ? at->text() : std::nullopt;
}

std::optional<bool> decodeBooleanProperty(const Dbus& api, DBusMessage* reply) {
  std::optional<Cursor> at = Cursor::of(api, reply, "v");
  if (!at || !at->is(DBUS_TYPE_VARIANT)) return std::nullopt;
  return at->inside().boolean();
}

std::optional<Extents> decodeExtents(const Dbus& api, DBusMessage* reply) {
  std::optional<Cursor> at = Cursor::of(api, reply, "(iiii)");
  if (!at || !at->is(DBUS_TYPE_STRUCT)) return std::nullopt;
  Cursor box = at->inside();
  std::array<int32_t, 4> numbers{};
  for (size_t i = 0; i < numbers.size(); ++i) {
    const std::optional<int32_t> number = box.int32();
    if (!number) return std::nullopt;
    numbers[i] = *number;
    box.next();
  }
  return Extents{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::optional<Attributes> decodeAttributes(const Dbus& api, DBusMessage* reply) {
  std::optional<Cursor> at = Cursor::of(api, reply, "a{ss}");
  return at ? attributesFrom(*at) : std::nullopt;
}

std::optional<Properties> decodeProperties(const Dbus& api, DBusMessage* reply) {
  std::optional<Cursor> at = Cursor::of(api, reply, "a{sv}");
  if (!at) return std::nullopt;
  Cursor entries = at->inside();
  Properties properties;
  for (size_t i = 0; i < 100 && entries.is(DBUS_TYPE_DICT_ENTRY); ++i) {
    Cursor entry = entries.inside();
    const std::optional<std::string_view> name = entry.is(DBUS_TYPE_STRING) ? entry.view() : std::nullopt;
    if (name && entry.next() && entry.is(DBUS_TYPE_VARIANT)) {
      Cursor value = entry.inside();
      if (*name == "Name" && value.is(DBUS_TYPE_STRING)) {
        properties.name = *value.text();
      } else if (*name == "Description" && value.is(DBUS_TYPE_STRING)) {
        properties.description = *value.text();
      } else if (*name == "Parent") {
        properties.parent = refFrom(value);
      } else if (*name == "ChildCount" && value.is(DBUS_TYPE_INT32)) {
        properties.childCount = *value.int32();
      } else if (*name == "Attributes") {
        properties.attributes = attributesFrom(value);
      }
    }
    if (!entries.next()) break;
  }
  return properties;
}

std::optional<std::string> decodeStringProperty(const Dbus& api, DBusMessage* reply) {
  std::optional<Cursor> at = Cursor::of(api, reply, "v");
  if (!at || !at->is(DBUS_TYPE_VARIANT)) return std::nullopt;
  Cursor inner = at->inside();
  if (!inner.is(DBUS_TYPE_STRING)) return std::nullopt;
  return inner.text();
}

std::optional<uint64_t> decodeStates(const Dbus& api, DBusMessage* reply) {
  std::optional<Cursor> at = Cursor::of(api, reply, "au");
  if (!at || !at->is(DBUS_TYPE_ARRAY)) return std::nullopt;
  Cursor words = at->inside();
  uint64_t states = 0;
  for (int i = 0; i < 2 && words.is(DBUS_TYPE_UINT32); ++i) {
    states |= uint64_t{*words.uint32()} << (32 * i);
    if (!words.next()) break;
  }
  return states;
}

std::optional<Extents> decodeBox(const Dbus& api, DBusMessage* reply) {
  std::optional<Cursor> at = Cursor::of(api, reply, "iiii");
  if (!at) return std::nullopt;
  std::array<int32_t, 4> numbers{};
  for (size_t i = 0; i < numbers.size(); ++i) {
    const std::optional<int32_t> number = at->int32();
    if (!number) return std::nullopt;
    numbers[i] = *number;
    at->next();
  }
  return Extents{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::optional<TextSpan> decodeTextSpan(const Dbus& api, DBusMessage* reply) {
  std::optional<Cursor> at = Cursor::of(api, reply, "sii");
  if (!at) return std::nullopt;
  TextSpan span;
  std::optional<std::string> text = at->text();
  if (!text || !at->next()) return std::nullopt;
  const std::optional<int32_t> start = at->int32();
  if (!start || !at->next()) return std::nullopt;
  const std::optional<int32_t> end = at->int32();
  if (!end || *start < 0 || *end < *start) return std::nullopt;
  if (text->size() > maxTextBytes) text->resize(maxTextBytes);
  return TextSpan{std::move(*text), *start, *end};
}

std::string_view roleName(uint32_t atspiRole) {
  const RoleRow* row = rowOf(atspiRole);
  return row ? row->ax : std::string_view("AXGroup");
}

std::string_view subroleName(uint32_t atspiRole) {
  const RoleRow* row = rowOf(atspiRole);
  return row ? row->subrole : std::string_view();
}

Needs needsOf(std::string_view attribute) {
  Needs needs;
  if (attribute == "AXRole" || attribute == "AXSubrole") {
    needs.role = true;
  } else if (attribute == "AXDOMClassList" || attribute == "AXDOMIdentifier") {
    needs.properties = true;
  } else if (attribute == "AXTitle" || attribute == "AXValue" || attribute == "AXDescription") {
    needs.role = needs.properties = true;
  } else if (attribute == "AXPosition" || attribute == "AXSize") {
    needs.extents = true;
  } else if (attribute == "AXChildren" || attribute == "AXWindows") {
    needs.children = true;
  }
  return needs;
}

std::optional<Value> attributeValue(std::string_view attribute, const Facts& facts) {
  if (attribute == "AXRole") {
    if (!facts.role) return std::nullopt;
    const std::string_view name = roleName(*facts.role);
    if (name.empty()) return std::nullopt;
    return Value(std::string(name));
  }
  if (attribute == "AXSubrole") {
    if (!facts.role) return std::nullopt;
    const std::string_view name = subroleName(*facts.role);
    if (name.empty()) return std::nullopt;
    return Value(std::string(name));
  }
  if (attribute == "AXDOMClassList" || attribute == "AXDOMIdentifier") {
    if (!facts.properties) return std::nullopt;
    const std::optional<Attributes>& attributes =
        facts.properties->attributes ? facts.properties->attributes : facts.attributes;
    const std::string* found = lookup(attributes, attribute == "AXDOMIdentifier" ? "id" : "class");
    if (!found) return std::nullopt;
    if (attribute == "AXDOMIdentifier") return Value(*found);
    return Value(classList(*found));
  }
  if (attribute == "AXTitle" || attribute == "AXValue" || attribute == "AXDescription") {
    if (!facts.role || !facts.properties) return std::nullopt;
    const Properties& p = *facts.properties;
    const NameSlot slot = slotOf(facts);
    const NameSlot asked = attribute == "AXTitle"   ? NameSlot::title
                           : attribute == "AXValue" ? NameSlot::value
                                                    : NameSlot::description;
    if (slot == asked && !p.name.empty()) return Value(p.name);
    // An aria-description (or a toolkit's tooltip) describes an element whose name is elsewhere.
    if (asked == NameSlot::description && !p.description.empty()) return Value(p.description);
    return std::nullopt;
  }
  if (attribute == "AXPosition") {
    if (!facts.extents) return std::nullopt;
    return Value(Point{static_cast<double>(facts.extents->x), static_cast<double>(facts.extents->y)});
  }
  if (attribute == "AXSize") {
    if (!facts.extents) return std::nullopt;
    return Value(Size{static_cast<double>(facts.extents->width), static_cast<double>(facts.extents->height)});
  }
  if (attribute == "AXChildren" || attribute == "AXWindows") {
    if (!facts.children) return std::nullopt;
    ElementList children;
    children.reserve(facts.children->size());
    for (const Ref& ref : *facts.children) children.push_back(element(ref));
    return Value(std::move(children));
  }
  return std::nullopt;
}

Url urlOf(std::string address) {
  // scheme ":" "//" [userinfo "@"] host [":" port] then "/", "?" or "#": the parts of an
  // address a browser reports, which it has already put in canonical form.
  Url url;
  const size_t colon = address.find(':');
  const bool hierarchical = colon != std::string::npos && colon > 0 &&
                            address.compare(colon + 1, 2, "//") == 0 && address.find_first_of("/?#") > colon;
  if (hierarchical) {
    const size_t start = colon + 3;
    const size_t end = std::min(address.find_first_of("/?#", start), address.size());
    std::string_view authority(address.data() + start, end - start);
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
      const size_t close = authority.find(']');
      authority = close == std::string_view::npos ? std::string_view() : authority.substr(0, close + 1);
    } else if (const size_t port = authority.find(':'); port != std::string_view::npos) {
      authority = authority.substr(0, port);
    }
    url.host = std::string(authority);
  }
  url.absolute = std::move(address);
  return url;
}

}  // namespace platform::atspi
