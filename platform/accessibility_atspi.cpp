// The accessibility service of Linux desktops: the AT-SPI2 accessibility bus.
//
// An element is an object on the bus, named by its application's connection and its object
// path. The AX attributes the capture code reads are answered from a few AT-SPI reads of the
// object (its role, its Accessible properties, its extents and its children), mapped in
// atspi_decode.cpp. A read is a round trip to another process, so a subtree announced by
// `prefetch` is fetched level by level with every call of a level in flight at once, and the
// reads that follow are answered from it.
//
// Time bounds: each call waits at most `perCall`; a prefetch at most `prefetchBudget` in all;
// an application that let a call time out is left alone for `shunned`, so a hung browser
// costs one time-out, not one per element.

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "platform/accessibility.h"
#include "platform/atspi_bus.h"
#include "platform/atspi_decode.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using atspi::Call;
using atspi::Clock;
using atspi::Facts;
using atspi::Needs;
using atspi::Ref;

constexpr auto perCall = 500ms;
constexpr auto prefetchBudget = 2000ms;
constexpr auto shunned = 5000ms;
constexpr auto staleAfter = 1000ms;   // fetched values older than this are read again
constexpr size_t maxPrefetched = 20000;  // elements of one prefetch

struct RefHash {
  size_t operator()(const Ref& ref) const {
    return std::hash<std::string>{}(ref.bus) * 31 + std::hash<std::string>{}(ref.path);
  }
};

Needs unite(std::span<const std::string_view> attributes) {
  Needs all;
  for (std::string_view attribute : attributes) {
    const Needs one = atspi::needsOf(attribute);
    all.role |= one.role;
    all.properties |= one.properties;
    all.extents |= one.extents;
    all.children |= one.children;
  }
  return all;
}

class AtspiAccessibility final : public Accessibility {
 public:
  bool isTrusted() override { return trusted(false); }
  bool isTrusted(bool prompt) override { return trusted(prompt); }

  std::optional<std::string> takeNote() override {
    std::optional<std::string> note = std::move(note_);
    note_.reset();
    return note;
  }

  std::optional<Element> application(int pid) override {
    atspi::Connection* connection = bus();
    if (!connection || pid <= 0) return std::nullopt;
    for (const atspi::BusApplication& app : atspi::busApplications(*connection, perCall)) {
      if (app.pid && *app.pid == pid) return atspi::element(app.ref);
    }
    return std::nullopt;
  }

  std::optional<Value> read(const Element& element, std::string_view attribute) override {
    const Ref* ref = atspi::refOf(element);
    if (!ref) return std::nullopt;
    if (attribute == "AXURL") return address(*ref);
    const std::string_view one[] = {attribute};
    std::optional<std::vector<Value>> values = readBatch(element, one);
    if (!values || isErrorPlaceholder(values->front())) return std::nullopt;
    return std::move(values->front());
  }

  std::optional<std::vector<Value>> readBatch(const Element& element,
                                              std::span<const std::string_view> attributes) override {
    const Ref* ref = atspi::refOf(element);
    if (!ref) return std::nullopt;
    if (std::optional<std::vector<Value>> served = fromPrefetch(*ref, attributes)) return served;
    const Needs needs = unite(attributes);
    std::vector<Facts> facts = fetch({*ref}, needs, Clock::now() + perCall);
    if (facts.empty()) return std::nullopt;
    const Facts& f = facts.front();
    if (!f.role && !f.properties && !f.extents && !f.children) return std::nullopt;  // no answer at all
    return values(f, attributes);
  }

  bool setFlag(const Element& element, std::string_view attribute, bool value) override {
    if (!value || (attribute != "AXManualAccessibility" && attribute != "AXEnhancedUserInterface"))
      return false;
    const Ref* ref = atspi::refOf(element);
    atspi::Connection* connection = bus();
    if (!ref || !connection || isShunned(ref->bus)) return false;
    // Chromium exposes its web content once a client asks an object for its attributes: ask
    // the application and each of its windows.
    const auto deadline = Clock::now() + perCall;
    std::vector<Call> calls;
    calls.push_back(call(*ref, "org.a11y.atspi.Accessible", "GetAttributes", nullptr));
    calls.push_back(call(*ref, "org.a11y.atspi.Accessible", "GetChildren", nullptr));
    run(calls, deadline);
    const bool answered = atspi::decodeAttributes(api(), calls[0].reply.get()).has_value();
    std::vector<Call> windows;
    if (std::optional<std::vector<Ref>> children = atspi::decodeRefs(api(), calls[1].reply.get(), 64)) {
      for (const Ref& window : *children)
        windows.push_back(call(window, "org.a11y.atspi.Accessible", "GetAttributes", nullptr));
    }
    run(windows, deadline);
    return answered;
  }

  void prefetch(const Element& root, int levels, std::span<const std::string_view> attributes) override {
    fetched_.clear();
    const Ref* rootRef = atspi::refOf(root);
    if (!rootRef || levels < 0 || attributes.empty() || !bus()) return;
    const Needs needs = unite(attributes);
    const auto deadline = Clock::now() + prefetchBudget;
    fetchedAt_ = Clock::now();
    std::vector<std::string> names(attributes.begin(), attributes.end());
    std::unordered_set<Ref, RefHash> met{*rootRef};
    std::vector<Ref> level{*rootRef};
    for (int depth = 0; !level.empty() && depth <= levels && Clock::now() < deadline; ++depth) {
      Needs here = needs;
      here.children = needs.children && depth < levels;
      std::vector<Facts> facts = fetch(level, here, deadline);
      std::vector<Ref> next;
      for (size_t i = 0; i < level.size(); ++i) {
        Facts& f = facts[i];
        // A web area below the root is a page of its own, read by its own capture: searching
        // the windows of a browser never enters one.
        const bool enters = !(depth > 0 && f.role && *f.role == atspi::role::documentWeb);
        if (here.children && enters && f.children) {
          for (const Ref& child : *f.children) {
            if (met.size() >= maxPrefetched) break;
            if (met.insert(child).second) next.push_back(child);
          }
        }
        Entry& entry = fetched_[level[i]];
        entry.facts = std::move(f);
        entry.remaining = names;
        if (!here.children) entry.remaining.erase(std::remove_if(entry.remaining.begin(), entry.remaining.end(),
                                                                 [](const std::string& n) {
                                                                   return n == "AXChildren" || n == "AXWindows";
                                                                 }),
                                                  entry.remaining.end());
      }
      level = std::move(next);
    }
  }

 private:
  struct Entry {
    Facts facts;
    std::vector<std::string> remaining;  // the attributes not served yet
  };

  const atspi::Gio& api() const { return connection_->api(); }

  bool trusted(bool prompt) {
    atspi::AccessibilityBus found = atspi::accessibilityBus(prompt, true, 2000ms);
    if (found.switchedOn) {
      note_ = "switched on; browsers started before now must be restarted to be seen";
    }
    const bool reachable = found.connection != nullptr;
    if (reachable && (!connection_ || connection_->closed())) connection_ = std::move(found.connection);
    return found.enabled && reachable;
  }

  // The accessibility bus, connected on first use and again after it went away.
  atspi::Connection* bus() {
    if (connection_ && !connection_->closed()) return connection_.get();
    connection_.reset();
    const auto now = Clock::now();
    if (now < retryAt_) return nullptr;
    connection_ = atspi::accessibilityBus(false, true, 1000ms).connection;
    if (!connection_) retryAt_ = now + 1000ms;  // not more than once a second
    return connection_.get();
  }

  bool isShunned(const std::string& name) {
    const auto found = shunned_.find(name);
    if (found == shunned_.end()) return false;
    if (Clock::now() < found->second) return true;
    shunned_.erase(found);
    return false;
  }

  Call call(const Ref& ref, const char* interface, const char* method, GVariant* parameters) {
    Call c;
    c.destination = ref.bus;
    c.path = ref.path;
    c.interface = interface;
    c.method = method;
    c.parameters = parameters;
    return c;
  }

  void run(std::vector<Call>& calls, Clock::time_point deadline) {
    if (calls.empty()) return;
    connection_->run(calls, deadline, perCall);
    for (const Call& c : calls) {
      if (c.timedOut) shunned_[c.destination] = Clock::now() + shunned;
    }
  }

  // The reads `needs` asks for, of every element at once; one Facts per ref, in order.
  std::vector<Facts> fetch(const std::vector<Ref>& refs, Needs needs, Clock::time_point deadline) {
    std::vector<Facts> facts(refs.size());
    if (!bus()) return facts;
    const atspi::Gio& gio = api();
    struct Slot {
      size_t element;
      int kind;
    };
    enum { role, properties, extents, children, attributes };
    std::vector<Call> calls;
    std::vector<Slot> slots;
    for (size_t i = 0; i < refs.size(); ++i) {
      if (isShunned(refs[i].bus)) continue;
      auto add = [&](int kind, const char* interface, const char* method, GVariant* parameters) {
        calls.push_back(call(refs[i], interface, method, parameters));
        slots.push_back({i, kind});
      };
      if (needs.role) add(role, "org.a11y.atspi.Accessible", "GetRole", nullptr);
      if (needs.properties)
        add(properties, "org.freedesktop.DBus.Properties", "GetAll",
            gio.variantNew("(s)", "org.a11y.atspi.Accessible"));
      if (needs.extents) add(extents, "org.a11y.atspi.Component", "GetExtents", gio.variantNew("(u)", 0u));
      if (needs.children) add(children, "org.a11y.atspi.Accessible", "GetChildren", nullptr);
    }
    run(calls, deadline);
    std::vector<Call> more;
    std::vector<size_t> moreFor;
    for (size_t k = 0; k < calls.size(); ++k) {
      Facts& f = facts[slots[k].element];
      GVariant* reply = calls[k].reply.get();
      switch (slots[k].kind) {
        case role:
          f.role = atspi::decodeUint(gio, reply);
          break;
        case properties:
          f.properties = atspi::decodeProperties(gio, reply);
          // Toolkits other than Chromium keep the object attributes out of the properties.
          if (f.properties && !f.properties->attributes) {
            more.push_back(call(refs[slots[k].element], "org.a11y.atspi.Accessible", "GetAttributes", nullptr));
            moreFor.push_back(slots[k].element);
          }
          break;
        case extents:
          f.extents = atspi::decodeExtents(gio, reply);
          break;
        case children:
          f.children = atspi::decodeRefs(gio, reply);
          break;
      }
    }
    run(more, deadline);
    for (size_t k = 0; k < more.size(); ++k)
      facts[moreFor[k]].attributes = atspi::decodeAttributes(gio, more[k].reply.get());
    return facts;
  }

  std::optional<std::vector<Value>> fromPrefetch(const Ref& ref, std::span<const std::string_view> attributes) {
    if (fetched_.empty()) return std::nullopt;
    if (Clock::now() - fetchedAt_ > staleAfter) {
      fetched_.clear();
      return std::nullopt;
    }
    const auto found = fetched_.find(ref);
    if (found == fetched_.end()) return std::nullopt;
    Entry& entry = found->second;
    for (std::string_view attribute : attributes) {
      if (std::find(entry.remaining.begin(), entry.remaining.end(), attribute) == entry.remaining.end())
        return std::nullopt;  // not fetched, or served already: read it afresh
    }
    std::vector<Value> served = values(entry.facts, attributes);
    for (std::string_view attribute : attributes)
      entry.remaining.erase(std::find(entry.remaining.begin(), entry.remaining.end(), attribute));
    if (entry.remaining.empty()) fetched_.erase(found);
    return served;
  }

  static std::vector<Value> values(const Facts& facts, std::span<const std::string_view> attributes) {
    std::vector<Value> out;
    out.reserve(attributes.size());
    for (std::string_view attribute : attributes) {
      std::optional<Value> value = atspi::attributeValue(attribute, facts);
      out.push_back(value ? std::move(*value) : Value(ErrorPlaceholder{}));
    }
    return out;
  }

  std::optional<Value> address(const Ref& ref) {
    if (!bus() || isShunned(ref.bus)) return std::nullopt;
    std::vector<Call> calls;
    calls.push_back(
        call(ref, "org.a11y.atspi.Document", "GetAttributeValue", api().variantNew("(s)", "URI")));
    run(calls, Clock::now() + perCall);
    std::optional<std::string> uri = atspi::decodeString(api(), calls[0].reply.get());
    if (!uri) return std::nullopt;
    return Value(atspi::urlOf(std::move(*uri)));
  }

  std::unique_ptr<atspi::Connection> connection_;
  Clock::time_point retryAt_{};
  std::unordered_map<std::string, Clock::time_point> shunned_;
  std::unordered_map<Ref, Entry, RefHash> fetched_;
  Clock::time_point fetchedAt_{};
  std::optional<std::string> note_;
};

}  // namespace

std::unique_ptr<Accessibility> systemAccessibility() {
  return std::make_unique<AtspiAccessibility>();
}

}  // namespace platform
