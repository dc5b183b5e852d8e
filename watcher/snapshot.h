#pragma once
// The snapshot file: encoding of node trees, their defaults-only decoding, and the
// byte layout the recorder writes (header, one poll per line, closing bytes).

#include <cstdio>
#include <memory>
#include <string>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "capture/node.h"

namespace voxtrail {

// The JSON object of one node and its descendants (keys sorted, frame rounded to 0.1).
nlohmann::json encode(const Node& node);

// A new tree from a node object; never fails: whatever is missing or of the wrong
// type takes its default.
std::unique_ptr<Node> decode(simdjson::dom::element object);

// Compact JSON with sorted keys and every "/" escaped; absent when it cannot be serialised.
std::optional<std::string> serialise(const nlohmann::json& value);

// Writes a snapshot document poll by poll to an open file.
class SnapshotWriter {
 public:
  explicit SnapshotWriter(std::FILE* file) : file_(file) {}
  void header();                          // the header, through the opening of "polls"
  void poll(const nlohmann::json& poll);  // one poll on a line of its own
  void finish();                          // the closing line feed, "]", "}" and line feed
  int polls() const { return polls_; }

 private:
  std::FILE* file_;
  int polls_ = 0;
};

}  // namespace voxtrail
