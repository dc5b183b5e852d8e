#pragma once
// The input of the streaming replay: the bytes of a document read once, front to back.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "watcher/bracket_scan.h"
#include "watcher/replay.h"

namespace voxtrail {

// The bytes of the document through a buffer of fixed size, which grows only when one
// value does not fit in it. Keeps the bytes from the start of the value being read (the
// mark) on; each refill drops what lies before it. A read takes no more than the first
// size at a time, so a grown buffer holds the value and little more; growing moves the
// pages instead of copying them where the system can.
class Input {
 public:
  Input(const ReadBytes& read, size_t size);

  bool failed() const { return failed_; }
  // The most one read takes.
  size_t chunk() const { return chunk_; }

  // The next byte, without taking it; absent at the end of the input.
  std::optional<char> peek() {
    if (at_ == end_ && !fill()) return std::nullopt;
    return bytes_.get()[at_];
  }
  void advance(size_t count = 1) { at_ += count; }

  // Whether the next bytes are `text`, without taking them.
  bool ahead(std::string_view text) {
    while (ready() < text.size()) {
      if (!fill()) return false;
    }
    return std::memcmp(here(), text.data(), text.size()) == 0;
  }

  // The marked value: from the mark to the current position, with readable padding after it.
  void mark() { mark_ = at_; }
  const char* marked() const { return bytes_.get() + mark_; }
  size_t markedSize() const { return at_ - mark_; }
  void unmark() { mark_ = at_; }

  const char* here() const { return bytes_.get() + at_; }
  size_t ready() const { return end_ - at_; }

  // Adds bytes after the end, moving the marked ones to the front first and growing the
  // buffer when they fill it. False at the end of the input or on a read error.
  bool fill();

  // At the end of the input: blanks the block after the last byte, so that a scan by
  // whole blocks can go over it.
  void blankTail() { std::memset(bytes_.get() + end_, ' ', BracketScan::block); }

 private:
  struct Free {
    void operator()(char* bytes) const { std::free(bytes); }
  };
  const ReadBytes& read_;
  size_t chunk_;
  size_t capacity_;
  std::unique_ptr<char, Free> bytes_;
  size_t mark_ = 0, at_ = 0, end_ = 0;
  bool done_ = false, failed_ = false;
};

}  // namespace voxtrail
