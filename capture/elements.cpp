#include "capture/elements.h"

namespace voxtrail {

int64_t Elements::ref(const platform::Element& element) {
  auto [entry, added] = refs_.try_emplace(element, next_);
  if (added) {
    ++next_;
    byRef_.emplace(entry->second, element);
  }
  seen_.insert(entry->second);
  return entry->second;
}

void Elements::see(int64_t ref) {
  if (byRef_.contains(ref)) seen_.insert(ref);
}

void Elements::forgetUnseen() {
  for (auto entry = refs_.begin(); entry != refs_.end();) {
    if (seen_.count(entry->second)) {
      ++entry;
      continue;
    }
    byRef_.erase(entry->second);
    entry = refs_.erase(entry);
  }
  seen_.clear();
}

std::optional<platform::Element> Elements::element(int64_t ref) const {
  auto found = byRef_.find(ref);
  if (found == byRef_.end()) return std::nullopt;
  return found->second;
}

}  // namespace voxtrail
