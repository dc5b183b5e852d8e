#pragma once
// The snapshot file: encoding of node trees, their defaults-only decoding, and the
// byte layout the recorder writes (header, one poll per line, closing bytes).

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "capture/node.h"
#include "shared/output.h"

namespace voxtrail {

// The JSON object of one node and its descendants (keys sorted, frame rounded to 0.1).
nlohmann::json encode(const Node& node);

// A new tree from a node object; never fails: whatever is missing or of the wrong
// type takes its default.
std::unique_ptr<Node> decode(simdjson::dom::element object);

// Fills every field of `node` but its children from a node object by decode's rules (the
// first occurrence of a key counts), and gives the "children" that decode would decode:
// absent unless it is a non-empty array made only of objects. decode is this, applied
// from the top down.
std::optional<simdjson::dom::array> decodeFields(simdjson::dom::element object, Node& node);

// The integer of a JSON number, as "ref" and a poll's "at" are read: a fraction is cut
// toward zero and a value beyond the 64-bit range is clamped to its nearest end (so
// 2^63 and 1e30 both give INT64_MAX). Absent when the value is not a number.
std::optional<int64_t> integerOf(simdjson::dom::element value);

// The parser refuses numbers it cannot hold (an integer beyond the 64-bit range, 1e400),
// which are plain JSON. This is `text` with each such number replaced by the nearest it
// holds: 18446744073709551615 or -9223372036854775808 for an integer, the largest finite
// double for the others. So they read as integerOf promises, and a frame holding one is
// out of range as it would be anyway. Absent when no number needed it; everything else,
// a malformed number included, is left for the parser to judge.
std::optional<std::string> clampedNumbers(std::string_view text);

// Writes a snapshot document poll by poll to an open file.
class SnapshotWriter {
 public:
  explicit SnapshotWriter(std::FILE* file) : file_(file) {}
  // Each call writes its bytes and flushes them; false when they did not all reach the file.
  bool header();  // the header, through the opening of "polls"
  bool poll(
      const nlohmann::json& poll);      // one poll on a line of its own; nothing when it cannot be serialised
  bool finish();                        // the closing line feed, "]", "}" and line feed
  int polls() const { return polls_; }  // the polls written

 private:
  bool write(std::string_view bytes);
  std::FILE* file_;
  int polls_ = 0;
};

}  // namespace voxtrail
