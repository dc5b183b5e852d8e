#pragma once
// AT-SPI2 replies and what they mean as accessibility attributes.
//
// libdbus checks every message as it comes in (its layout, its strings' encoding, its object
// paths); every decoder checks the type of each value before reading it, so a reply of
// another type than expected is an absent value, never a crash.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/accessibility.h"
#include "platform/atspi/atspi_dbus.h"

namespace platform::atspi {

// An object on the accessibility bus: the identity of an element.
struct Ref {
  std::string bus;   // the unique name of the application's connection
  std::string path;  // the object path
  bool operator==(const Ref&) const = default;
};

// The element of a reference.
class Handle final : public ElementHandle {
 public:
  explicit Handle(Ref ref) : ref_(std::move(ref)) {}
  const Ref& ref() const { return ref_; }
  bool sameElement(const ElementHandle& other) const override;
  size_t identityHash() const override;

 private:
  Ref ref_;
};

Element element(Ref ref);
// The reference of an element of this back end; null for any other element.
const Ref* refOf(const Element& element);

// Children past this many are left out: a list as long as that is no user interface.
inline constexpr size_t maxChildren = 5000;

using Attributes = std::vector<std::pair<std::string, std::string>>;

struct Extents {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Extents&) const = default;
};

// The org.a11y.atspi.Accessible properties of one object (Properties.GetAll).
struct Properties {
  std::string name;
  std::string description;
  std::optional<Ref> parent;
  int32_t childCount = -1;
  std::optional<Attributes> attributes;  // offered by some toolkits (Chromium) among the properties
};

// Replies, each with the body type named; absent for a reply of any other type.
// `decodeRefs` with an `owner` keeps only the objects of that application: the others are
// not its to give (an application naming objects of another would have them read for it).
std::optional<std::vector<Ref>> decodeRefs(const Dbus& api, DBusMessage* reply, size_t bound = maxChildren,
                                           std::string_view owner = {});               // a(so)
std::optional<uint32_t> decodeUint(const Dbus& api, DBusMessage* reply);               // u
std::optional<std::string> decodeString(const Dbus& api, DBusMessage* reply);          // s
std::optional<bool> decodeBooleanProperty(const Dbus& api, DBusMessage* reply);        // v holding b
std::optional<Extents> decodeExtents(const Dbus& api, DBusMessage* reply);             // (iiii)
std::optional<Attributes> decodeAttributes(const Dbus& api, DBusMessage* reply);       // a{ss}
std::optional<Properties> decodeProperties(const Dbus& api, DBusMessage* reply);       // a{sv}
std::optional<std::string> decodeStringProperty(const Dbus& api, DBusMessage* reply);  // v holding s
// The first 64 state bits (AT-SPI's state set is two 32-bit words).
std::optional<uint64_t> decodeStates(const Dbus& api, DBusMessage* reply);  // au
// Text.GetCharacterExtents: four numbers, not a struct.
std::optional<Extents> decodeBox(const Dbus& api, DBusMessage* reply);  // iiii
// A piece of an object's text and its character offsets (Unicode code points, as AT-SPI
// counts them), [start, end).
struct TextSpan {
  std::string text;
  int32_t start = 0, end = 0;
  bool operator==(const TextSpan&) const = default;
};
// Text.GetStringAtOffset.
std::optional<TextSpan> decodeTextSpan(const Dbus& api, DBusMessage* reply);  // sii

inline constexpr uint64_t stateShowing = uint64_t{1} << 25;

// The most of an object's text kept from one read.
inline constexpr size_t maxTextBytes = 4096;

// AT-SPI role numbers (at-spi2-core's AtspiRole) of the roles the back end treats specially.
namespace role {
inline constexpr uint32_t invalid = 0;
inline constexpr uint32_t checkBox = 7;
inline constexpr uint32_t checkMenuItem = 8;
inline constexpr uint32_t comboBox = 11;
inline constexpr uint32_t frame = 23;
inline constexpr uint32_t menuItem = 35;
inline constexpr uint32_t pageTab = 37;
inline constexpr uint32_t passwordText = 40;
inline constexpr uint32_t pushButton = 43;
inline constexpr uint32_t radioButton = 44;
inline constexpr uint32_t radioMenuItem = 45;
inline constexpr uint32_t slider = 51;
inline constexpr uint32_t spinButton = 52;
inline constexpr uint32_t toggleButton = 62;
inline constexpr uint32_t window = 69;
inline constexpr uint32_t application = 75;
inline constexpr uint32_t entry = 79;
inline constexpr uint32_t documentWeb = 95;
inline constexpr uint32_t staticText = 116;
inline constexpr uint32_t pushButtonMenu = 129;
}  // namespace role

// The AX role of an AT-SPI role number; empty for the invalid role (a defunct object).
std::string_view roleName(uint32_t atspiRole);
// The AX subrole of an AT-SPI role number; empty when it has none.
std::string_view subroleName(uint32_t atspiRole);

// What was read of one element; each piece absent when its read failed or was not made.
struct Facts {
  std::optional<std::string> text;  // Gecko's Text interface, its first `maxTextBytes`
  std::optional<uint32_t> role;
  std::optional<Properties> properties;
  std::optional<Attributes> attributes;  // from GetAttributes, when the properties lack them
  std::optional<Extents> extents;
  std::optional<std::vector<Ref>> children;
};

// Which reads an attribute needs.
struct Needs {
  bool role = false, properties = false, extents = false, children = false;
  bool text = false;  // Gecko's pages: the text runs of each object
};
Needs needsOf(std::string_view attribute);

// The value of one AX attribute from what was read; absent when the reads do not give it
// (a failed read, or an attribute the element does not have). "AXURL" is not among them: a
// document's address is read on its own.
std::optional<Value> attributeValue(std::string_view attribute, const Facts& facts);

// An address with its host (empty when it has none).
Url urlOf(std::string address);

// The bus name of the application whose leaving `signal` announces, when it is the registry's
// announcement that an application left the bus (a child of the desktop removed); absent for
// any other message.
std::optional<std::string> departed(const Dbus& api, DBusMessage* signal);

}  // namespace platform::atspi
