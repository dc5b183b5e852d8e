#pragma once
// The rounds of reads of the AT-SPI2 back end: the values of many objects read with every call
// in flight at once, what is remembered standing in for reads where it may, and a subtree
// inside a page fetched through one Collection walk with the reads of its objects going along.
// Internal to the back end; why it is built so: DESIGN.md, "A subtree in one round of calls"
// and "What is remembered".

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/atspi/atspi_bus.h"
#include "platform/atspi/atspi_decode.h"
#include "platform/atspi/atspi_memory.h"

namespace platform::atspi {

inline constexpr size_t maxPrefetched = 20000;  // elements of one prefetch

// What the rounds ask of the back end: their calls made where they go, within its bounds
// (DESIGN.md, "Bounds for every application"), and the round trip that shows what is
// remembered to be current.
class Backend {
 public:
  // The accessibility bus, connected if need be; null when it cannot be reached.
  virtual Connection* bus() = 0;
  virtual const Dbus& api() const = 0;
  // Whether the application of bus name `app` is left alone for now: no calls go to it.
  virtual bool isShunned(const std::string& app) = 0;
  // Runs a batch, each call where it goes, until `deadline` at most; `onBus` are calls for
  // the bus itself that go along (see `Routes::run`).
  virtual void run(std::vector<Call>& calls, Clock::time_point deadline,
                   std::vector<Call>* onBus = nullptr) = 0;
  // The calls, to run on the bus, that show whether every change of `app`'s tree made before
  // now has been heard of; none when that cannot be shown.
  virtual std::vector<Call> stepCalls(const std::string& app) = 0;
  // Whether those calls, run, showed it.
  virtual bool stepped(const std::string& app, const std::vector<Call>& asked) = 0;

 protected:
  ~Backend() = default;
};

class Prefetch {
 public:
  // Both outlive the prefetch.
  Prefetch(Backend& backend, Memory& memory) : backend_(backend), memory_(memory) {}

  // The reads `needs` asks for, of every element at once; one Facts per ref, in order. What
  // they read is remembered where the memory trusts it and no change was announced meanwhile.
  std::vector<Facts> fetch(const std::vector<Ref>& refs, Needs needs, Clock::time_point deadline);

  // Each root and the objects below it, in document order, and what was read of each.
  struct Walked {
    std::vector<Ref> refs;
    std::vector<Facts> facts;
  };
  // Subtrees inside a page, all of one application, fetched through the Collection interface
  // where the application offers it: the objects below each root in document order in one
  // walk, then every object's role, properties (which name its parent) and extents, and its
  // text where `needs.text`, in one round of calls; each object's children are those that
  // name it, its list read where they do not add up to its child count. (A walk per role
  // instead of a role read per object costs the browser more: it walks the whole subtree
  // each time.) Where roles are asked for, the round trip that lets what is remembered serve
  // goes along with the walk, and `trust` is set by it. At most `maxPrefetched` objects.
  // Absent when a single root offers no Collection.
  std::optional<Walked> throughCollection(const std::vector<Ref>& roots, Needs needs,
                                          Clock::time_point deadline, Trust& trust);

 private:
  // The reads of a round of calls, and what they found: one Facts per ref, in order.
  struct Round {
    struct Slot {
      size_t element;
      int kind;
    };
    std::vector<Call> calls;
    std::vector<Slot> slots;
    std::vector<Facts> facts;
    std::vector<size_t> assumed;            // the elements whose role came from memory
    std::vector<size_t> assumedProperties;  // those whose properties did, but for the attributes
  };
  // The calls of `fetch`, not yet made.
  Round plan(const std::vector<Ref>& refs, Needs needs);
  // What the calls of a round, made, found; what they read is remembered where `unchanged`
  // (no change was announced while they were out) and the prefetch trusts memory.
  void settle(Round& round, const std::vector<Ref>& refs, Clock::time_point deadline, bool unchanged);

  Backend& backend_;
  Memory& memory_;
};

}  // namespace platform::atspi
