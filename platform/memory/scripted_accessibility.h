#pragma once
// The in-memory accessibility service with the faults a live one shows: short batch reads
// and refused flag writes, and helpers that build elements in a few lines.

#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/memory/accessibility.h"

namespace platform::memory {

class ScriptedAccessibility final : public platform::Accessibility {
 public:
  MemoryAccessibility memory;
  std::set<int> shortBatches;          // elements whose batch read gives one value too few
  std::set<std::string> refusedFlags;  // flag attributes whose write fails
  int batchReads = 0;
  std::optional<std::string> note;  // handed out once by takeNote
  // The prefetch hints received: the element, the levels and the attributes.
  std::vector<std::tuple<int, int, std::vector<std::string>>> prefetches;

  // A new element with this role (none when empty) and these children.
  int element(const std::string& role, const std::vector<int>& children = {}) {
    const int id = memory.add();
    if (!role.empty()) memory.set(id, "AXRole", role);
    if (!children.empty()) setChildren(id, children);
    return id;
  }
  void setChildren(int id, const std::vector<int>& children) {
    platform::ElementList list;
    for (int child : children) list.push_back(memory.handle(child));
    memory.set(id, "AXChildren", list);
  }
  void set(int id, const std::string& attribute, platform::Value value) {
    memory.set(id, attribute, std::move(value));
  }
  platform::Element handle(int id) const { return memory.handle(id); }

  bool isTrusted() override { return memory.isTrusted(); }
  bool isTrusted(bool prompt) override { return memory.isTrusted(prompt); }
  std::optional<platform::Element> application(int pid) override { return memory.application(pid); }
  std::optional<platform::Value> read(const platform::Element& element, std::string_view attribute) override {
    return memory.read(element, attribute);
  }
  std::optional<std::vector<platform::Value>> readBatch(const platform::Element& element,
                                                        std::span<const std::string_view> names) override {
    ++batchReads;
    auto values = memory.readBatch(element, names);
    if (values && shortBatches.count(MemoryAccessibility::id(element))) values->pop_back();
    return values;
  }
  void prefetch(const platform::Element& root, int levels, std::span<const std::string_view> names) override {
    prefetches.emplace_back(MemoryAccessibility::id(root), levels,
                            std::vector<std::string>(names.begin(), names.end()));
  }
  // The hints for several subtrees: the elements and the levels.
  std::vector<std::pair<std::vector<int>, int>> prefetchesEach;
  void prefetchEach(std::span<const platform::Element> roots, int levels,
                    std::span<const std::string_view> names) override {
    (void)names;
    std::vector<int> ids;
    for (const platform::Element& root : roots) ids.push_back(MemoryAccessibility::id(root));
    prefetchesEach.emplace_back(std::move(ids), levels);
  }
  std::optional<std::string> takeNote() override { return std::exchange(note, std::nullopt); }
  bool setFlag(const platform::Element& element, std::string_view attribute, bool value) override {
    if (refusedFlags.count(std::string(attribute))) return false;
    return memory.setFlag(element, attribute, value);
  }
};

}  // namespace platform::memory
