#pragma once
// The element registry: a small, stable number for every accessibility element seen, so
// that nodes, recordings and followed tiles can name an element across polls, and the live
// loop can go back to the very element to read it again.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/accessibility.h"

namespace voxtrail {

class Elements {
 public:
  // The element's number: the known one, or the next new one. Either way it counts as seen.
  int64_t ref(const platform::Element& element);

  // Counts a known number as seen, as `ref` does; an unknown one is ignored.
  void see(int64_t ref);

  // Drops every element whose number was neither handed out nor looked up since the
  // previous call, then starts a new round.
  void forgetUnseen();

  // Known elements by number; holding a handle keeps its element alive until forgotten.
  const std::unordered_map<int64_t, platform::Element>& byRef() const { return byRef_; }
  // The element of a number; absent when it is not (or no longer) known.
  std::optional<platform::Element> element(int64_t ref) const;

  int64_t next() const { return next_; }

 private:
  std::unordered_map<platform::Element, int64_t> refs_;
  std::unordered_map<int64_t, platform::Element> byRef_;
  std::unordered_set<int64_t> seen_;
  int64_t next_ = 1;  // 0 never names an element
};

}  // namespace voxtrail
