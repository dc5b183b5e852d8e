#pragma once
// An in-memory accessibility service for tests: a tree of elements with attribute values,
// handed out as fresh handles on every read, as the system's service does.

#include <map>
#include <set>

#include "platform/accessibility.h"

namespace platform::memory {

class MemoryAccessibility final : public Accessibility {
 public:
  // A new element with no attributes; its number is its identity.
  int add() { return next_++; }
  void set(int id, std::string attribute, Value value) {
    attributes_[id][std::move(attribute)] = std::move(value);
  }
  void setApplication(int pid, int id) { applications_[pid] = id; }
  void setTrusted(bool trusted) { trusted_ = trusted; }
  void failBatches(bool fail) { failBatches_ = fail; }

  // A new handle of the element, distinct from every earlier one but equal to them.
  Element handle(int id) const { return Element(std::make_shared<const Handle>(id)); }
  static int id(const Element& element) { return static_cast<const Handle*>(element.handle())->id; }

  // How many trust queries were made, and how many of them with the prompt.
  int trustQueries() const { return trustQueries_; }
  int prompts() const { return prompts_; }
  const std::set<std::pair<int, std::string>>& flags() const { return flags_; }

  bool isTrusted() override { return isTrusted(false); }
  bool isTrusted(bool prompt) override {
    ++trustQueries_;
    prompts_ += prompt ? 1 : 0;
    return trusted_;
  }
  std::optional<Element> application(int pid) override {
    auto found = applications_.find(pid);
    if (found == applications_.end()) return std::nullopt;
    return handle(found->second);
  }
  std::optional<Value> read(const Element& element, std::string_view attribute) override {
    auto values = attributes_.find(id(element));
    if (values == attributes_.end()) return std::nullopt;
    auto found = values->second.find(std::string(attribute));
    if (found == values->second.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::vector<Value>> readBatch(const Element& element,
                                              std::span<const std::string_view> attributes) override {
    if (failBatches_) return std::nullopt;
    std::vector<Value> values;
    for (std::string_view attribute : attributes) {
      std::optional<Value> value = read(element, attribute);
      values.push_back(value ? std::move(*value) : Value(ErrorPlaceholder{-25212}));
    }
    return values;
  }
  bool setFlag(const Element& element, std::string_view attribute, bool value) override {
    if (!attributes_.count(id(element))) return false;
    if (value) flags_.emplace(id(element), std::string(attribute));
    return true;
  }

 private:
  struct Handle final : ElementHandle {
    explicit Handle(int identity) : id(identity) {}
    bool sameElement(const ElementHandle& other) const override {
      return static_cast<const Handle&>(other).id == id;
    }
    size_t identityHash() const override { return std::hash<int>()(id); }
    int id;
  };

  int next_ = 1;
  std::map<int, std::map<std::string, Value, std::less<>>> attributes_;
  std::map<int, int> applications_;
  std::set<std::pair<int, std::string>> flags_;
  bool trusted_ = false;
  int trustQueries_ = 0;
  int prompts_ = 0;
  bool failBatches_ = false;
};

}  // namespace platform::memory
