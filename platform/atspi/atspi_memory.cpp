// What the AT-SPI2 back end remembers between reads, and its forgetting (see DESIGN.md).

#include "platform/atspi/atspi_memory.h"

namespace platform::atspi {

namespace {

constexpr size_t maxKept = 100000;    // objects remembered across reads
constexpr size_t maxWalks = 1024;     // subtrees whose last walk is remembered
constexpr size_t maxWalked = 200000;  // objects of all the walks remembered

}  // namespace

const Known* Memory::known(const Ref& ref) const {
  if (!trustKnown_) return nullptr;
  const auto app = known_.find(ref.bus);
  if (app == known_.end()) return nullptr;
  const auto found = app->second.find(ref.path);
  return found == app->second.end() ? nullptr : &found->second;
}
std::optional<uint32_t> Memory::knownRole(const Ref& ref) const {
  const Known* k = known(ref);
  return k ? k->role : std::nullopt;
}
const Properties* Memory::knownProperties(const Ref& ref) const {
  const Known* k = trustProperties_ ? known(ref) : nullptr;
  return k && k->properties ? &*k->properties : nullptr;
}

Known& Memory::record(const Ref& ref) {
  if (kept_ >= maxKept) {
    known_.clear();
    kept_ = 0;
  }
  auto [at, made] = known_[ref.bus].try_emplace(ref.path);
  if (made) ++kept_;
  return at->second;
}
void Memory::remember(const Ref& ref, uint32_t atspiRole) {
  record(ref).role = atspiRole;
}
void Memory::remember(const Ref& ref, const Properties& read) {
  Properties& kept = record(ref).properties.emplace(read);
  kept.attributes.reset();
}

void Memory::forget(const std::string& app) {
  ++forgotten_;
  const auto found = known_.find(app);
  if (found == known_.end()) return;
  kept_ -= found->second.size();
  known_.erase(found);
}
void Memory::forgetProperties(const std::string& app, const std::string& path) {
  ++forgotten_;
  const auto found = known_.find(app);
  if (found == known_.end()) return;
  const auto object = found->second.find(path);
  if (object != found->second.end()) object->second.properties.reset();
}

const std::vector<Ref>* Memory::lastWalk(const Ref& root) const {
  const auto last = walks_.find(root);
  return last == walks_.end() ? nullptr : &last->second;
}

void Memory::forgetWalk(const Ref& root) {
  if (const auto last = walks_.find(root); last != walks_.end()) {
    walked_ -= last->second.size();
    walks_.erase(last);
  }
}

void Memory::keepWalk(const Ref& root, std::vector<Ref> below) {
  forgetWalk(root);
  if (walks_.size() >= maxWalks || walked_ + below.size() > maxWalked) {
    walks_.clear();
    walked_ = 0;
  }
  walked_ += below.size();
  walks_[root] = std::move(below);
}

void Memory::departed(const std::string& app) {
  forget(app);
  std::erase_if(walks_, [&](const auto& walk) {
    if (walk.first.bus != app) return false;
    walked_ -= walk.second.size();
    return true;
  });
}

void Memory::clear() {
  known_.clear();
  kept_ = 0;
  walks_.clear();
  walked_ = 0;
}

}  // namespace platform::atspi
