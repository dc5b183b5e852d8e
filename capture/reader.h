#pragma once
// The accessibility reader: turns live accessibility elements into node trees, reading ten
// attributes per element in one request, keeping only short trimmed texts, and stopping at
// a depth limit.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "capture/elements.h"
#include "capture/node.h"
#include "platform/accessibility.h"

namespace voxtrail {

// The value itself, or absent when it stands for a failed read.
std::optional<platform::Value> usable(std::optional<platform::Value> value);

// The text of an attribute value: a text as it is, a number in its shortest decimal form,
// anything else as the empty text; then trimmed of white space at both ends and cut to its
// first `textLimit` user-perceived characters.
std::string clipped(const std::optional<platform::Value>& value);

// The two numbers of a point or a size value; absent for any other value.
std::optional<platform::Point> point(const std::optional<platform::Value>& value);
std::optional<platform::Size> size(const std::optional<platform::Value>& value);

// The shortest decimal text that reads back as the same double: "1" for 1.0, "0.2", "1e+22".
std::string shortestDecimal(double number);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD, so that whatever a back end
// hands over can be written as JSON.
std::string repairedUtf8(std::string_view text);

// `text` without the characters of the Unicode White_Space property at either end (spaces,
// tabs, line breaks, no-break and other wide spaces). `text` must be valid UTF-8.
std::string_view trimmedWhiteSpace(std::string_view text);

class Reader {
 public:
  Reader(platform::Accessibility& service, Elements& elements) : service_(service), elements_(elements) {}

  // One attribute, or absent when the read fails.
  std::optional<platform::Value> value(const platform::Element& element, std::string_view name);
  // The element's "AXChildren" when it reads as a list of elements; otherwise none.
  std::vector<platform::Element> children(const platform::Element& element);

  // The node tree of `element` and at most `limit - depth` levels below it; absent when the
  // element cannot be read or has no role. Every captured element is numbered (and so
  // counts as seen) through the registry. Recursion goes no deeper than `limit + 1` frames.
  // An element met a second time in one capture is left out the second time.
  std::unique_ptr<Node> capture(const platform::Element& element, int limit, int depth = 0);
  // `capture` of each element to `limit` levels, in order (null where it fails), their subtrees
  // announced to the service together, so that a back end of round trips fetches them in one
  // round rather than one round each.
  std::vector<std::unique_ptr<Node>> captureEach(std::span<const platform::Element> elements, int limit);

  // How a look reads a long list that held nothing the watch follows (see `capturePage`).
  struct Quiet {
    size_t items = 64;      // a long list has at least this many children
    size_t nodes = 400;     // and this many elements in all
    size_t newItems = 400;  // of its new items, a look reads at most this many
    size_t turns = 30;      // each of its other items is read again once in this many looks
    size_t turnItems = 16;  // but no more of them than this in one look
  };

  // The page of `element` as `capture` gives it, reading less where `last` (the page as the
  // last look captured it) shows a long list that held nothing the watch follows: a node of at
  // least `Quiet::items` children and `Quiet::nodes` elements in all, none of them in
  // `follow`. Such a list, and the nodes above it, are read on their own, the rest of the page
  // as `capture` reads it; of the list's items, those that are new are read, and in turn some
  // of the others; every other item is as `last` had it. `turns` keeps, by list, where the
  // turn goes on. Without `last`, or with nothing followed, it is `capture`.
  std::unique_ptr<Node> capturePage(const platform::Element& element, int limit, const Node* last,
                                    const std::unordered_set<int64_t>& follow,
                                    std::unordered_map<int64_t, size_t>& turns);
  const Quiet& quiet() const { return quiet_; }
  void setQuiet(Quiet quiet) { quiet_ = quiet; }

  // Asks a browser to expose its web content to accessibility clients.
  void enableWebAccessibility(const platform::Element& app);

  // A bound on the captures that follow, until it is lifted: no element is read once `nodes`
  // have been captured in all, or once `clock()` has passed `until`; what was read by then
  // stands. Without a bound (the default) a capture has only the service's own.
  struct Bound {
    std::chrono::steady_clock::time_point until;
    size_t nodes = 0;
    std::function<std::chrono::steady_clock::time_point()> clock;
  };
  void bound(std::optional<Bound> bound) { bound_ = std::move(bound); }
  // Whether the bound is reached (never without one).
  bool spent() const { return bound_ && (bound_->nodes == 0 || bound_->clock() >= bound_->until); }
  // The elements the bound still allows (0 without one).
  size_t nodesLeft() const { return bound_ ? bound_->nodes : 0; }

  platform::Accessibility& service() { return service_; }
  Elements& elements() { return elements_; }

 private:
  std::unique_ptr<Node> capture(const platform::Element& element, int limit, int depth,
                                std::unordered_set<int64_t>& met);
  // The node of one batch read, without its children; null when it has no role or was met.
  std::unique_ptr<Node> nodeOf(const platform::Element& element,
                               std::vector<std::optional<platform::Value>>& entries,
                               std::unordered_set<int64_t>& met);
  // One batch read, each entry passed through `usable`; absent when the read fails.
  std::optional<std::vector<std::optional<platform::Value>>> entriesOf(const platform::Element& element);
  // A copy of a subtree as last read, its elements counted as seen, to `limit`.
  std::unique_ptr<Node> copyOf(const Node& from, int limit, int depth, std::unordered_set<int64_t>& met);
  struct Plan;
  std::unique_ptr<Node> assemble(const platform::Element& element, int limit, int depth, Plan& plan,
                                 std::unordered_set<int64_t>& met);

  platform::Accessibility& service_;
  Elements& elements_;
  std::optional<Bound> bound_;
  Quiet quiet_;
};

}  // namespace voxtrail
