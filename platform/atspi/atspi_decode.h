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
// The smallest box that holds both (either alone when the other is absent); absent when both
// are, or when one has a negative size (no extents known), or the sum overflows.
std::optional<Extents> spanning(const std::optional<Extents>& a, const std::optional<Extents>& b);
// Whether two characters' boxes (`first` before `last` in the text) can be on one line: the
// last does not start below the first's bottom. Boxes not known, or not real (negative
// sizes), cannot show one line.
bool onOneLine(const std::optional<Extents>& first, const std::optional<Extents>& last);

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

// Gecko keeps no objects for runs of text: the text lives in its parent's Text interface,
// with U+FFFC standing where each child object sits. A run of text between those, with how
// many child objects come before it; runs of white space alone are left out, as the other
// browsers leave them out of the tree. At most `bound` runs, from text cut to `maxTextBytes`.
struct TextRun {
  TextSpan span;
  size_t before = 0;
  bool operator==(const TextRun&) const = default;
};
inline constexpr size_t maxTextBytes = 4096;
struct TextRuns {
  std::vector<TextRun> runs;
  size_t embedded = 0;  // child objects the text stands for
};
TextRuns textRuns(std::string_view text, size_t bound = 256);
// A run split where its lines break: `first` is the line at its start, `last` the one at its
// last character (both as GetStringAtOffset gives them); absent lines are not known. One to
// three runs, each within the run and trimmed of white space at its ends; empty ones are left out.
std::vector<TextRun> splitAtLines(const TextRun& run, const std::optional<TextSpan>& first,
                                  const std::optional<TextSpan>& last);
// Child objects and text runs in one list, each run before the child object whose U+FFFC
// follows it: an entry below `children` is that child, `children` + k is run k. When the
// text's U+FFFC do not match the children one to one, the runs come first.
std::vector<size_t> interleaved(size_t children, const std::vector<TextRun>& runs, size_t embedded);

// AT-SPI role numbers of the roles the mapping treats specially.
namespace role {
inline constexpr uint32_t invalid = 0;
inline constexpr uint32_t pageTab = 37;
inline constexpr uint32_t radioButton = 44;
inline constexpr uint32_t frame = 23;
inline constexpr uint32_t window = 69;
inline constexpr uint32_t application = 75;
inline constexpr uint32_t documentWeb = 95;
inline constexpr uint32_t staticText = 116;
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
