#include "analysis/survey.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "analysis/names.h"
#include "analysis/rules.h"

namespace voxtrail::detail {
namespace {

// What a role says about its nodes, worked out once per distinct role.
struct RoleFacts {
  bool control = false, notName = false, staticText = false, group = false;
};

// Roles are short and mostly differ in length or in their first letters after "AX", so a
// small fingerprint settles nearly every comparison before the texts are compared.
uint32_t fingerprint(std::string_view r) {
  const auto at = [&](size_t i) {
    return i < r.size() ? static_cast<uint32_t>(static_cast<unsigned char>(r[i])) : 0;
  };
  return static_cast<uint32_t>(r.size()) ^ (at(2) << 8) ^ (at(3) << 16) ^ (at(r.size() - 1) << 24);
}

uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint32_t load4(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Equality of two short texts by two overlapping word loads, which covers the usual roles.
bool same(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8 && n <= 16) return load8(x) == load8(y) && load8(x + n - 8) == load8(y + n - 8);
  if (n >= 4 && n < 8) return load4(x) == load4(y) && load4(x + n - 4) == load4(y + n - 4);
  return a == b;
}

// Whether the classes hold "notranslate". Pages give most nodes a class or two, so the length
// settles nearly every comparison.
bool isUntranslated(const std::vector<std::string>& classes) {
  constexpr std::string_view mark = "notranslate";
  for (const std::string& c : classes)
    if (c.size() == mark.size() && same(c, mark)) return true;
  return false;
}

RoleFacts factsOf(std::string_view role) {
  return {isControl(role), isNotNameRoleQuick(role), role == "AXStaticText",
          role == "AXGroup" || role == "AXToolbar"};
}

}  // namespace

Survey::Survey(const std::vector<const Node*>& list)
    : nodes(list),
      parent(list.size(), -1),
      end(list.size(), static_cast<int32_t>(list.size())),
      role(list.size()),
      notNameRole(list.size()),
      iconFont(list.size()) {
  // A page has few distinct roles: the last one and a short list are tried before a map.
  std::vector<std::string_view> names;
  std::vector<uint32_t> prints;
  std::vector<RoleFacts> facts;
  std::unordered_map<std::string_view, int32_t> more;
  std::string_view last;
  int32_t lastId = -1;
  std::vector<int32_t> path;
  for (int32_t i = 0; i < size(); ++i) {
    const Node& n = *nodes[i];
    const Node* up = n.parent();
    while (!path.empty() && nodes[path.back()] != up) {
      end[path.back()] = i;
      path.pop_back();
    }
    if (!path.empty()) parent[i] = path.back();
    path.push_back(i);

    const std::string_view r = n.role;
    if (lastId < 0 || !same(r, last)) {
      const uint32_t print = fingerprint(r);
      int32_t found = -1;
      for (size_t k = 0; k < names.size() && found < 0; ++k)
        if (prints[k] == print && same(names[k], r)) found = static_cast<int32_t>(k);
      if (found >= 0) {
        lastId = found;
      } else if (names.size() < 32) {
        lastId = static_cast<int32_t>(names.size());
        names.push_back(r);
        prints.push_back(print);
        facts.push_back(factsOf(r));
      } else {
        const auto [at, added] = more.try_emplace(r, static_cast<int32_t>(facts.size()));
        if (added) facts.push_back(factsOf(r));
        lastId = at->second;
      }
      last = r;
    }
    role[i] = lastId;
    const RoleFacts& f = facts[lastId];

    const bool own = f.notName || n.subrole.find("Tooltip") != std::string::npos;
    const int32_t p = parent[i];
    notNameRole[i] = own || (p >= 0 ? notNameRole[p] != 0 : (up && inNotNameRole(*up)));
    if (f.control) controls.push_back(i);
    if (f.staticText) staticTexts.push_back(i);
    if (f.group) groups.push_back(i);
    bool glyph = p >= 0 ? iconFont[p] != 0 : false;
    if (isUntranslated(n.classes)) {
      marked.push_back(i);
      glyph = glyph || isIconFont(n.classes);
    }
    iconFont[i] = glyph;
  }
}

int32_t Survey::find(const Node* node) const {
  if (!nodes.empty() && nodes.front() == node) return 0;
  for (int32_t i = 0; i < size(); ++i)
    if (nodes[i] == node) return i;
  return -1;
}

}  // namespace voxtrail::detail
