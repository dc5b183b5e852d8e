#pragma once
// The members of one recorded poll, read with the defaults of the snapshot format: a member
// that is missing or of another type gives its default, never an error, and the replay goes on.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <simdjson.h>

#include "capture/node.h"
#include "watcher/lookup.h"

namespace voxtrail {

// Whether `value` is an array whose every entry `fits`; the array goes to `list`.
bool arrayOf(simdjson::dom::element value, bool (*fits)(simdjson::dom::element), simdjson::dom::array& list);
bool isObject(simdjson::dom::element value);

// The member `key` as a list of texts; absent when missing or not an array of strings.
std::optional<std::vector<std::string>> texts(simdjson::dom::object poll, const char* key);

// "at" as an integer, 0 when missing or not a number.
int64_t atOf(simdjson::dom::object poll);

// "inFront", true when missing or not a boolean.
bool inFrontOf(simdjson::dom::object poll);

// The areas of a poll as (app, tree object): missing or not an array of objects gives
// none, and an area whose "tree" is not an object is left out.
std::vector<RawArea> areasOf(simdjson::dom::object poll);

// The areas with their trees decoded.
std::vector<Area> decodeAreas(const std::vector<RawArea>& raw);

// The lookup of a poll decoded whole: every node of its areas under its ref, in all() order,
// the later one winning. The areas must outlive it.
class NodeMap {
 public:
  explicit NodeMap(const std::vector<Area>& areas);
  // The node with this ref, or null.
  const Node* operator()(int64_t ref) const;

 private:
  std::unordered_map<int64_t, const Node*> map_;
};

}  // namespace voxtrail
