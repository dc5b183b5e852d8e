#include "capture/element_registry.h"

namespace voxtrail {

int64_t ElementRegistry::ref(const platform::Element& element) {
  auto [entry, added] = refs_.try_emplace(element, next_);
  if (added) {
    ++next_;
    byRef_.emplace(entry->second, element);
  }
  seen_.insert(entry->second);
  return entry->second;
}

void ElementRegistry::see(int64_t ref) {
  if (byRef_.contains(ref)) seen_.insert(ref);
}

void ElementRegistry::forgetUnseen() {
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

std::optional<platform::Element> ElementRegistry::element(int64_t ref) const {
  auto found = byRef_.find(ref);
  if (found == byRef_.end()) return std::nullopt;
  return found->second;
}

}  // namespace voxtrail
