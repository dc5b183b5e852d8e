// Snapshot files are outside input: parse the bytes as replay does, decode every tree
// of every poll, and write each tree back.

#include <cstddef>
#include <cstdint>

#include "watcher/snapshot.h"

namespace {

void roundTrip(simdjson::dom::element tree) {
  const std::unique_ptr<voxtrail::Node> node = voxtrail::decode(tree);
  (void)node->all();
  (void)voxtrail::serialise(voxtrail::encode(*node));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static simdjson::dom::parser parser;
  simdjson::dom::element document;
  if (parser.parse(data, size).get(document) != simdjson::SUCCESS) return 0;
  roundTrip(document);  // any value, decoded as one node
  simdjson::dom::array polls;
  if (document["polls"].get_array().get(polls) != simdjson::SUCCESS) return 0;
  for (simdjson::dom::element poll : polls) {
    simdjson::dom::element at;
    if (poll["at"].get(at) == simdjson::SUCCESS) (void)voxtrail::integerOf(at);
    simdjson::dom::array areas;
    if (poll["areas"].get_array().get(areas) != simdjson::SUCCESS) continue;
    for (simdjson::dom::element area : areas) {
      simdjson::dom::element tree;
      if (area["tree"].get(tree) == simdjson::SUCCESS && tree.is_object()) roundTrip(tree);
    }
  }
  return 0;
}
