#include "platform/atspi/atspi_prefetch.h"

#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "platform/atspi/atspi_routes.h"

namespace platform::atspi {
namespace {

enum Kind { readRole, readProperties, readAttributes, readExtents, readChildren, readText };

}  // namespace

std::vector<Facts> Prefetch::fetch(const std::vector<Ref>& refs, Needs needs, Clock::time_point deadline) {
  Round round = plan(refs, needs);
  const uint64_t forgotten = memory_.forgotten();
  backend_.run(round.calls, deadline);
  settle(round, refs, deadline, memory_.forgotten() == forgotten);
  return std::move(round.facts);
}

Prefetch::Round Prefetch::plan(const std::vector<Ref>& refs, Needs needs) {
  Round round;
  round.facts.resize(refs.size());
  if (!backend_.bus()) return round;
  for (size_t i = 0; i < refs.size(); ++i) {
    if (backend_.isShunned(refs[i].bus)) continue;
    auto add = [&](int kind, const char* interface, const char* method,
                   std::vector<Argument> arguments = {}) {
      round.calls.push_back(call(refs[i], interface, method, std::move(arguments)));
      round.slots.push_back({i, kind});
    };
    if (needs.role) {
      if (const std::optional<uint32_t> known = memory_.knownRole(refs[i])) {
        round.facts[i].role = known;
        round.assumed.push_back(i);
      } else {
        add(readRole, "org.a11y.atspi.Accessible", "GetRole");
      }
    }
    if (needs.properties) {
      if (const Properties* known = memory_.knownProperties(refs[i])) {
        round.facts[i].properties = *known;
        round.assumedProperties.push_back(i);
        add(readAttributes, "org.a11y.atspi.Accessible", "GetAttributes");
      } else {
        add(readProperties, "org.freedesktop.DBus.Properties", "GetAll",
            {std::string("org.a11y.atspi.Accessible")});
      }
    }
    if (needs.extents) add(readExtents, "org.a11y.atspi.Component", "GetExtents", {screen});
    if (needs.children) add(readChildren, "org.a11y.atspi.Accessible", "GetChildren");
    if (needs.text)
      // To its end (-1): Gecko answers an end past the text with nothing at all. What comes
      // is cut to `maxTextBytes`, and no message is larger than the connection takes.
      add(readText, "org.a11y.atspi.Text", "GetText", {int32_t{0}, int32_t{-1}});
  }
  return round;
}

void Prefetch::settle(Round& round, const std::vector<Ref>& refs, Clock::time_point deadline,
                      bool unchanged) {
  const Dbus* lib = dbus();  // the connection may have gone in the meantime
  if (!lib) return;
  std::vector<Call> more;
  std::vector<size_t> moreFor;
  for (size_t k = 0; k < round.calls.size(); ++k) {
    const size_t element = round.slots[k].element;
    Facts& f = round.facts[element];
    DBusMessage* reply = round.calls[k].reply.get();
    switch (round.slots[k].kind) {
      case readRole:
        f.role = decodeUint(*lib, reply);
        if (f.role && memory_.trustsRoles() && unchanged) memory_.remember(refs[element], *f.role);
        break;
      case readProperties:
        f.properties = decodeProperties(*lib, reply);
        if (f.properties && memory_.trustsProperties() && unchanged)
          memory_.remember(refs[element], *f.properties);
        // Toolkits other than Chromium keep the object attributes out of the properties.
        if (f.properties && !f.properties->attributes) {
          more.push_back(call(refs[element], "org.a11y.atspi.Accessible", "GetAttributes"));
          moreFor.push_back(element);
        }
        break;
      case readAttributes:
        f.attributes = decodeAttributes(*lib, reply);
        if (!f.attributes) f.properties.reset();  // the object is gone, or never answers
        break;
      case readExtents:
        f.extents = decodeExtents(*lib, reply);
        break;
      case readChildren:
        f.children = decodeRefs(*lib, reply, maxChildren, refs[element].bus);
        break;
      case readText:
        f.text = decodeString(*lib, reply);
        if (f.text && f.text->size() > maxTextBytes) f.text->resize(maxTextBytes);
        break;
    }
  }
  backend_.run(more, deadline);
  for (size_t k = 0; k < more.size(); ++k)
    round.facts[moreFor[k]].attributes = decodeAttributes(*lib, more[k].reply.get());
}

std::optional<Prefetch::Walked> Prefetch::throughCollection(const std::vector<Ref>& roots, Needs needs,
                                                            Clock::time_point deadline, Trust& trust) {
  const Dbus& lib = backend_.api();
  const std::string& app = roots.front().bus;  // every root is of one application
  Needs second = needs;
  second.children = false;
  second.properties = true;  // the parent of each object, which gives the tree
  // The objects the last walks found are read along with these walks, on the guess that the
  // subtrees kept their shape; the walks tell which of those reads to keep.
  std::vector<Ref> guessed(roots.begin(), roots.end());
  {
    std::unordered_set<Ref, RefHash> once(roots.begin(), roots.end());
    for (const Ref& root : roots)
      if (const std::vector<Ref>* last = memory_.lastWalk(root))
        for (const Ref& ref : *last)
          if (guessed.size() < maxPrefetched && once.insert(ref).second) guessed.push_back(ref);
  }
  std::vector<Call> step = needs.role ? backend_.stepCalls(app) : std::vector<Call>();
  const uint64_t forgotten = memory_.forgotten();
  trust.set(!step.empty(), true);  // what is remembered is assumed until the round trip confirms it
  Round round = plan(guessed, second);
  const int32_t bound = static_cast<int32_t>(maxPrefetched);
  for (const Ref& root : roots)
    round.calls.push_back(call(root, "org.a11y.atspi.Collection", "GetMatches", {Matches{bound}}));
  backend_.run(round.calls, deadline, &step);
  std::vector<Call> walks(std::make_move_iterator(round.calls.end() - std::ssize(roots)),
                          std::make_move_iterator(round.calls.end()));
  round.calls.resize(round.calls.size() - roots.size());
  const bool inStep = backend_.stepped(app, step) && memory_.forgotten() == forgotten;
  trust.set(inStep, true);
  // What was assumed, and not confirmed: a role, or the properties.
  std::vector<bool> doubted(guessed.size(), false);
  if (!inStep) {
    for (size_t i : round.assumed) doubted[i] = true;
    for (size_t i : round.assumedProperties) doubted[i] = true;
  }
  // Each root and the objects below it, in document order; an object listed twice (an
  // application may) is kept where it came first.
  std::vector<Ref> refs;
  std::vector<std::vector<Ref>> belowEach(roots.size());
  std::unordered_set<Ref, RefHash> once;
  for (size_t r = 0; r < roots.size(); ++r) {
    std::optional<std::vector<Ref>> below =
        decodeRefs(lib, walks[r].reply.get(), maxPrefetched, roots[r].bus);
    if (!below) {
      memory_.forgetWalk(roots[r]);
      if (roots.size() == 1) return std::nullopt;
    }
    if (!once.insert(roots[r]).second) continue;
    refs.push_back(roots[r]);
    if (!below) continue;
    std::erase_if(*below, [&](const Ref& ref) { return !once.insert(ref).second; });
    if (refs.size() + below->size() > maxPrefetched)
      below->resize(maxPrefetched > refs.size() ? maxPrefetched - refs.size() : 0);
    refs.insert(refs.end(), below->begin(), below->end());
    belowEach[r] = std::move(*below);
  }
  settle(round, guessed, deadline, inStep);

  std::unordered_map<Ref, size_t, RefHash> index;
  for (size_t j = 0; j < guessed.size(); ++j) index.emplace(guessed[j], j);
  // What the guess read is kept for the objects the walk found; the others are read now, and
  // what was assumed in vain read again.
  std::vector<Facts> facts(refs.size());
  std::vector<Ref> missing, doubtful;
  std::vector<size_t> missingAt, doubtfulAt;
  for (size_t i = 0; i < refs.size(); ++i) {
    const auto found = index.find(refs[i]);
    if (found == index.end()) {
      missing.push_back(refs[i]);
      missingAt.push_back(i);
      continue;
    }
    facts[i] = std::move(round.facts[found->second]);
    if (doubted[found->second]) {
      doubtful.push_back(refs[i]);
      doubtfulAt.push_back(i);
    }
  }
  std::vector<Facts> read = fetch(missing, second, deadline);
  for (size_t k = 0; k < missing.size(); ++k) facts[missingAt[k]] = std::move(read[k]);
  Needs assumable;  // what memory can stand for
  assumable.role = assumable.properties = true;
  std::vector<Facts> reread = fetch(doubtful, assumable, deadline);
  for (size_t k = 0; k < doubtful.size(); ++k) {
    Facts& f = facts[doubtfulAt[k]];
    f.role = reread[k].role;
    f.properties = std::move(reread[k].properties);
    f.attributes = std::move(reread[k].attributes);
  }
  for (size_t r = 0; r < roots.size(); ++r) memory_.keepWalk(roots[r], std::move(belowEach[r]));
  index.clear();
  for (size_t i = 0; i < refs.size(); ++i) {
    index.emplace(refs[i], i);
    facts[i].children.emplace();
  }
  for (size_t i = 1; i < refs.size(); ++i) {
    const std::optional<Ref>& parent = facts[i].properties ? facts[i].properties->parent : std::nullopt;
    const auto found = parent ? index.find(*parent) : index.end();
    if (found != index.end()) facts[found->second].children->push_back(refs[i]);
  }
  // Where the matches and the parents do not add up to the child count, the list is read.
  std::vector<Ref> unsure;
  std::vector<size_t> unsureAt;
  for (size_t i = 0; i < refs.size(); ++i) {
    const int32_t count = facts[i].properties ? facts[i].properties->childCount : -1;
    if (count != static_cast<int32_t>(facts[i].children->size())) {
      unsure.push_back(refs[i]);
      unsureAt.push_back(i);
    }
  }
  Needs listOnly;
  listOnly.children = true;
  std::vector<Facts> lists = fetch(unsure, listOnly, deadline);
  for (size_t k = 0; k < unsure.size(); ++k) facts[unsureAt[k]].children = std::move(lists[k].children);
  return Walked{std::move(refs), std::move(facts)};
}

}  // namespace platform::atspi
