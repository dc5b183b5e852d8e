#pragma once
// What the page draws of a captured page: every node with a frame as its box, role and label,
// each distinct one kept once for the whole report.

#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/node.h"

namespace voxtrail::viewer {

// At most `limit` bytes of `text`, cut at a character boundary, with an ellipsis when cut.
std::string shortText(std::string_view text, size_t limit);

// A length in whole points.
inline int rounded(double value) {
  return static_cast<int>(std::lround(value));
}

// Distinct values, numbered in order of first use.
class Table {
 public:
  int id(const std::string& value) {
    const auto [entry, added] = ids_.emplace(value, static_cast<int>(values_.size()));
    if (added) values_.push_back(value);
    return entry->second;
  }
  nlohmann::json list() const { return values_; }

 private:
  std::unordered_map<std::string, int> ids_;
  std::vector<std::string> values_;
};

// The drawn nodes of every page: each distinct (frame, role, label) once in one table, and a
// page as runs of table positions. Pages of one call differ in few nodes, so a page that
// repeats the one before costs a few runs.
class Drawings {
 public:
  // The runs of one page; `left` gets the number of nodes beyond the first `maxDrawn`, which
  // are not drawn, so that no page, however large, makes the report large.
  nlohmann::json page(const Node& root, const std::vector<const Node*>& nodes, double x0, double y0,
                      size_t& left);

  nlohmann::json table() const { return table_; }
  Table roles, labels;
  static constexpr size_t maxDrawn = 20000;

 private:
  std::map<std::array<int, 6>, int> ids_;
  std::vector<int> table_;
};

}  // namespace voxtrail::viewer
