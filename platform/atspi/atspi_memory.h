#pragma once
// What the AT-SPI2 back end remembers of the applications it reads between reads (roles,
// inside a page names and the tree, each subtree's last walk) and when it forgets it. Internal
// to the back end; why and what for: DESIGN.md, "What is remembered".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/atspi/atspi_decode.h"

namespace platform::atspi {

struct RefHash {
  size_t operator()(const Ref& ref) const {
    return std::hash<std::string>{}(ref.bus) * 31 + std::hash<std::string>{}(ref.path);
  }
};

struct Known {
  std::optional<uint32_t> role;
  std::optional<Properties> properties;  // without the attributes
};

class Memory {
 public:
  // What is remembered of `ref`, while a prefetch trusts it; null otherwise.
  const Known* known(const Ref& ref) const;
  std::optional<uint32_t> knownRole(const Ref& ref) const;
  const Properties* knownProperties(const Ref& ref) const;

  void remember(const Ref& ref, uint32_t atspiRole);
  // The properties an application announces a change of; the attributes are read every time.
  void remember(const Ref& ref, const Properties& read);

  // Every announcement counts, of objects remembered or not: one that comes while a round of
  // reads is out may be of a change made after the round read the object, and what it read
  // must not be remembered then.
  void forget(const std::string& app);
  void forgetProperties(const std::string& app, const std::string& path);
  // How many changes were announced: a round that saw one remembers nothing.
  uint64_t forgotten() const { return forgotten_; }

  // The objects below `root` as its last walk found them, if it was walked: a guess, never trusted.
  const std::vector<Ref>* lastWalk(const Ref& root) const;
  void forgetWalk(const Ref& root);
  void keepWalk(const Ref& root, std::vector<Ref> below);

  // An application that left the bus: nothing kept for it stays (its name is never given again).
  void departed(const std::string& app);
  // Everything, for a new connection to the bus.
  void clear();

  // Whether what is remembered serves the reads now: roles, and the properties too.
  void trust(bool roles, bool properties) {
    trustKnown_ = roles;
    trustProperties_ = properties;
  }
  bool trustsRoles() const { return trustKnown_; }
  bool trustsProperties() const { return trustProperties_; }

 private:
  Known& record(const Ref& ref);

  // What is remembered by application and object path, each application's dropped when its
  // tree changes, an object's properties when it announces a new name or description.
  std::unordered_map<std::string, std::unordered_map<std::string, Known>> known_;
  size_t kept_ = 0;
  uint64_t forgotten_ = 0;  // how many changes were announced: a round that saw one remembers nothing
  // The objects below each subtree root as its last walk found them: a guess, never trusted.
  std::unordered_map<Ref, std::vector<Ref>, RefHash> walks_;
  size_t walked_ = 0;             // objects in `walks_`
  bool trustKnown_ = false;       // within a prefetch whose application is in step
  bool trustProperties_ = false;  // the same, inside a page
};

// What was remembered serves the reads of one prefetch while it lasts: roles, and inside a
// page the properties too. (The properties of a browser's own windows are read every time:
// that its tabs announce each new title is not known.)
class Trust {
 public:
  Trust(Memory& owner, bool trusted) : owner_(owner) { set(trusted); }
  ~Trust() { set(false); }
  void set(bool trusted, bool inPage = false) { owner_.trust(trusted, trusted && inPage); }

 private:
  Memory& owner_;
};

}  // namespace platform::atspi
