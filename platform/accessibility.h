#pragma once
// The accessibility service: the live elements of other applications' user interfaces and
// their attributes, and whether this process may use the service at all.
//
// Callers see only `Element` handles and decoded `Value`s, so a back end (the system's own
// service, or an in-memory tree in tests) can stand behind `Accessibility` unseen. Reads never
// throw: a failed read is an absent result, and each caller decides what that means.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// What a back end keeps for one element. Two handles may denote the same on-screen element
// (the service hands out a new handle on every read), so identity is the back end's to decide.
class ElementHandle {
 public:
  virtual ~ElementHandle() = default;
  // True when both handles denote the same user-interface element. `other` may come from the
  // same back end only.
  virtual bool sameElement(const ElementHandle& other) const = 0;
  // Equal for handles of the same element.
  virtual size_t identityHash() const = 0;
};

// A shared, copyable handle of one element: the key of the element registry.
class Element {
 public:
  Element() = default;  // names no element
  explicit Element(std::shared_ptr<const ElementHandle> handle) : handle_(std::move(handle)) {}

  bool valid() const { return handle_ != nullptr; }
  const ElementHandle* handle() const { return handle_.get(); }

  friend bool operator==(const Element& a, const Element& b) {
    if (a.handle_ == b.handle_) return true;
    if (!a.handle_ || !b.handle_) return false;
    return a.handle_->sameElement(*b.handle_);
  }
  size_t hash() const { return handle_ ? handle_->identityHash() : 0; }

 private:
  std::shared_ptr<const ElementHandle> handle_;
};

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Url {
  std::string absolute;  // the whole address as text
  std::string host;      // empty when the address has none
  bool operator==(const Url&) const = default;
};

// Stands, in a batch read, for one attribute whose read failed.
struct ErrorPlaceholder {
  int code = 0;
  bool operator==(const ErrorPlaceholder&) const = default;
};

// Any value of a kind no caller reads; every caller treats it as missing.
struct OtherValue {
  bool operator==(const OtherValue&) const = default;
};

using Texts = std::vector<std::string>;
using ElementList = std::vector<Element>;  // elements in order, as an attribute lists them

// One attribute value, in the kinds callers tell apart.
using Value =
    std::variant<OtherValue, std::string, double, Texts, ElementList, Point, Size, Url, ErrorPlaceholder>;

// Unpacking of the two geometry kinds: absent for any other value.
std::optional<Point> point(const Value& value);
std::optional<Size> size(const Value& value);
bool isErrorPlaceholder(const Value& value);

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Whether this process may use the service; never shows a prompt.
  virtual bool isTrusted() = 0;
  // The same answer; with `prompt` the system may ask the user to grant the permission.
  virtual bool isTrusted(bool prompt) = 0;

  // The element of the application with this process identifier; absent when there is none.
  virtual std::optional<Element> application(int pid) = 0;

  // One attribute; absent when the read fails.
  virtual std::optional<Value> read(const Element& element, std::string_view attribute) = 0;

  // Several attributes in one request, one value per name in order; an attribute whose read
  // failed gives an `ErrorPlaceholder`. Absent when the request as a whole fails.
  virtual std::optional<std::vector<Value>> readBatch(const Element& element,
                                                      std::span<const std::string_view> attributes) = 0;

  // Sets a boolean attribute (used on application elements); true on success.
  virtual bool setFlag(const Element& element, std::string_view attribute, bool value) = 0;

  // A hint before the subtree of `root` is read: a back end whose reads are round trips may
  // fetch `attributes` of `root` and of the elements up to `levels` below it all at once, and
  // answer the reads that follow from what it fetched, each fetched value once, so nothing
  // fetched survives to be served stale later. The default fetches nothing ahead.
  virtual void prefetch(const Element& root, int levels, std::span<const std::string_view> attributes) {
    (void)root, (void)levels, (void)attributes;
  }
  // The same hint for several subtrees read one after the other, all fetched at once: `levels`
  // below each of `roots` (with 0, the roots alone, their lists of children included). What an
  // earlier hint fetched is dropped. The default passes a single subtree on to `prefetch` and
  // fetches nothing ahead for more.
  virtual void prefetchEach(std::span<const Element> roots, int levels,
                            std::span<const std::string_view> attributes) {
    if (roots.size() == 1) prefetch(roots.front(), levels, attributes);
  }

  // What the last trust query did that the user should know, once (the service switched on
  // for this query, say); absent when there is nothing to tell.
  virtual std::optional<std::string> takeNote() { return std::nullopt; }
};

// The service of this system: on one without it, a source whose trust queries answer false,
// which has no application elements and whose reads all fail.
std::unique_ptr<Accessibility> systemAccessibility();

}  // namespace platform

template <>
struct std::hash<platform::Element> {
  size_t operator()(const platform::Element& element) const { return element.hash(); }
};
