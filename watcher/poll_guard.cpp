#include "watcher/poll_guard.h"

#include <vector>

namespace voxtrail {

using simdjson::SUCCESS;
using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

size_t objectsIn(element root) {
  size_t count = 0;
  std::vector<element> stack{root};
  while (!stack.empty()) {
    const element value = stack.back();
    stack.pop_back();
    object fields;
    array items;
    if (value.get(fields) == SUCCESS) {
      ++count;
      for (simdjson::dom::key_value_pair field : fields) stack.push_back(field.value);
    } else if (value.get(items) == SUCCESS) {
      for (element item : items) stack.push_back(item);
    }
  }
  return count;
}

}  // namespace voxtrail
