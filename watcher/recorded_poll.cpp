#include "watcher/recorded_poll.h"

#include <memory>
#include <string_view>

#include "watcher/snapshot.h"

namespace voxtrail {

using simdjson::SUCCESS;
using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

bool arrayOf(element value, bool (*fits)(element), array& list) {
  if (value.get_array().get(list) != SUCCESS) return false;
  for (element entry : list) {
    if (!fits(entry)) return false;
  }
  return true;
}

namespace {

bool isString(element value) {
  return value.is_string();
}

}  // namespace

bool isObject(element value) {
  return value.is_object();
}

std::optional<std::vector<std::string>> texts(object poll, const char* key) {
  element value;
  if (poll[key].get(value) != SUCCESS) return std::nullopt;
  array list;
  if (!arrayOf(value, isString, list)) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(list.size());
  for (element entry : list) out.emplace_back(entry.get_string().value_unsafe());
  return out;
}

int64_t atOf(object poll) {
  element value;
  if (poll["at"].get(value) != SUCCESS) return 0;
  return integerOf(value).value_or(0);
}

bool inFrontOf(object poll) {
  element value;
  bool flag = true;
  if (poll["inFront"].get(value) != SUCCESS || value.get_bool().get(flag) != SUCCESS) return true;
  return flag;
}

std::vector<RawArea> areasOf(object poll) {
  std::vector<RawArea> out;
  element value;
  if (poll["areas"].get(value) != SUCCESS) return out;
  array list;
  if (!arrayOf(value, isObject, list)) return out;
  for (element entry : list) {
    RawArea area;
    if (entry["tree"].get(area.tree) != SUCCESS || !area.tree.is_object()) continue;
    std::string_view app;
    if (entry["app"].get_string().get(app) == SUCCESS) area.app.assign(app);
    out.push_back(std::move(area));
  }
  return out;
}

std::vector<Area> decodeAreas(const std::vector<RawArea>& raw) {
  std::vector<Area> areas;
  areas.reserve(raw.size());
  for (const RawArea& area : raw) areas.push_back(Area{area.app, std::shared_ptr<Node>(decode(area.tree))});
  return areas;
}

NodeMap::NodeMap(const std::vector<Area>& areas) {
  for (const Area& area : areas) {
    for (const Node* node : area.tree->all()) map_[node->ref] = node;
  }
}

const Node* NodeMap::operator()(int64_t ref) const {
  const auto found = map_.find(ref);
  return found == map_.end() ? nullptr : found->second;
}

}  // namespace voxtrail
