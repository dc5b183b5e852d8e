// The accessibility service of Linux desktops over the AT-SPI2 accessibility bus: the reads,
// served from a prefetch where one was made (`atspi_prefetch.*`, Gecko's pages made to look as
// Chromium's by `atspi_gecko.*`), and their bounds. How and why: DESIGN.md.

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/accessibility.h"
#include "platform/atspi/atspi_bus.h"
#include "platform/atspi/atspi_decode.h"
#include "platform/atspi/atspi_gecko.h"
#include "platform/atspi/atspi_memory.h"
#include "platform/atspi/atspi_prefetch.h"
#include "platform/atspi/atspi_registry.h"
#include "platform/atspi/atspi_routes.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using atspi::applicationPath;
using atspi::Call;
using atspi::Clock;
using atspi::Facts;
using atspi::maxPrefetched;
using atspi::Needs;
using atspi::perCall;
using atspi::Properties;
using atspi::Ref;
using atspi::RefHash;
using atspi::Trust;

constexpr auto prefetchBudget = 2000ms;
constexpr auto firstLook = 250ms;    // for an application's pages to fill in once enabled
constexpr auto staleAfter = 1000ms;  // fetched values older than this are read again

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

class AtspiAccessibility final : public Accessibility, private atspi::Backend {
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
    std::vector<Facts> facts = prefetch_.fetch({*ref}, needs, Clock::now() + perCall);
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
    calls.push_back(call(*ref, "org.a11y.atspi.Accessible", "GetAttributes"));
    calls.push_back(call(*ref, "org.a11y.atspi.Accessible", "GetChildren"));
    run(calls, deadline);
    const bool answered = atspi::decodeAttributes(api(), calls[0].reply.get()).has_value();
    std::vector<Call> windows;
    if (std::optional<std::vector<Ref>> children =
            atspi::decodeRefs(api(), calls[1].reply.get(), 64, ref->bus)) {
      for (const Ref& window : *children)
        windows.push_back(call(window, "org.a11y.atspi.Accessible", "GetAttributes"));
    }
    run(windows, deadline);
    // Chromium builds its pages' trees only after this first request, which takes it a
    // moment: read at once, its pages would be empty. Once for each application.
    if (answered && !enabled_.contains(ref->bus)) {
      if (enabled_.size() >= 256) enabled_.clear();
      enabled_.insert(ref->bus);
      std::this_thread::sleep_for(firstLook);
    }
    return answered;
  }

  void prefetch(const Element& root, int levels, std::span<const std::string_view> attributes) override {
    fetched_.clear();
    addresses_.clear();
    const Ref* rootRef = atspi::refOf(root);
    if (!rootRef || levels < 0 || attributes.empty() || !bus() || isShunned(rootRef->bus)) return;
    const Needs needs = unite(attributes);
    const auto deadline = Clock::now() + prefetchBudget;
    // Which of the attributes are still to be served is a bit each, of the first 64.
    names_.assign(attributes.begin(), attributes.begin() + std::min<ptrdiff_t>(64, std::ssize(attributes)));
    const uint64_t all = names_.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << names_.size()) - 1;
    Trust trust(memory_, false);
    if (needs.children && rootRef->path != applicationPath && walk({*rootRef}, needs, all, deadline, trust)) {
      fetchedAt_ = Clock::now();
      return;
    }
    trust.set(needs.role && inStep(rootRef->bus));
    std::unordered_set<Ref, RefHash> met{*rootRef};
    std::vector<Ref> level{*rootRef};
    // The windows' search reads titles of tabs only: the properties of the other objects are
    // not fetched ahead (a read of them goes to the application).
    const bool titlesOfTabs = needs.role && needs.properties;
    std::vector<Ref> tabs;
    std::vector<Ref> documents;  // the pages met, whose addresses the search reads next
    for (int depth = 0; !level.empty() && depth <= levels && Clock::now() < deadline; ++depth) {
      Needs here = needs;
      here.children = needs.children && depth < levels;
      if (titlesOfTabs) here.properties = false;
      std::vector<Facts> facts = prefetch_.fetch(level, here, deadline);
      std::vector<Ref> next;
      for (size_t i = 0; i < level.size(); ++i) {
        Facts& f = facts[i];
        // A web area below the root is a page of its own, read by its own capture: searching
        // the windows of a browser never enters one.
        const bool enters = !(depth > 0 && f.role && *f.role == atspi::role::documentWeb);
        if (!enters && titlesOfTabs) documents.push_back(level[i]);
        if (here.children && enters && f.children) {
          for (const Ref& child : *f.children) {
            if (met.size() >= maxPrefetched) break;
            if (met.insert(child).second) next.push_back(child);
          }
        }
        const bool tab = f.role && (*f.role == atspi::role::pageTab || *f.role == atspi::role::radioButton);
        if (titlesOfTabs && tab) tabs.push_back(level[i]);
        Entry& entry = fetched_[level[i]];
        entry.facts = std::move(f);
        entry.remaining = 0;
        for (size_t n = 0; n < names_.size(); ++n) {
          const Needs one = atspi::needsOf(names_[n]);
          if (!(one.children && !here.children) && !(one.properties && titlesOfTabs && !tab))
            entry.remaining |= uint64_t{1} << n;
        }
      }
      level = std::move(next);
    }
    Needs titles;
    titles.properties = true;
    std::vector<Facts> named = prefetch_.fetch(tabs, titles, deadline);
    for (size_t k = 0; k < tabs.size(); ++k)
      fetched_[tabs[k]].facts.properties = std::move(named[k].properties);
    // The pages' addresses, all at once: a window search reads every page's, and a browser
    // with many pages would otherwise cost a round trip each.
    std::vector<std::optional<std::string>> uris = addressesOf(documents, deadline);
    for (size_t k = 0; k < documents.size(); ++k) {
      if (uris[k]) addresses_[documents[k]] = std::move(*uris[k]);
    }
    fetchedAt_ = Clock::now();
  }

  void prefetchEach(std::span<const Element> roots, int levels,
                    std::span<const std::string_view> attributes) override {
    if (roots.size() == 1 && levels > 0) return prefetch(roots.front(), levels, attributes);
    fetched_.clear();
    addresses_.clear();
    if (levels < 0 || attributes.empty() || !bus()) return;
    // The subtrees of one page, all on its application's connection.
    std::vector<Ref> refs;
    std::unordered_set<Ref, RefHash> once;
    for (const Element& root : roots) {
      const Ref* ref = atspi::refOf(root);
      if (!ref || ref->path == applicationPath || isShunned(ref->bus)) continue;
      if (!refs.empty() && ref->bus != refs.front().bus) continue;
      if (refs.size() < maxPrefetched && once.insert(*ref).second) refs.push_back(*ref);
    }
    if (refs.empty()) return;
    const Needs needs = unite(attributes);
    const auto deadline = Clock::now() + prefetchBudget;
    names_.assign(attributes.begin(), attributes.begin() + std::min<ptrdiff_t>(64, std::ssize(attributes)));
    const uint64_t all = names_.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << names_.size()) - 1;
    Trust trust(memory_, false);
    if (levels > 0 && needs.children && walk(refs, needs, all, deadline, trust)) {
      fetchedAt_ = Clock::now();
      return;
    }
    // The roots alone, or, where the application offers no Collection, level by level. Gecko's
    // roots alone get their runs of text as the objects among their children that a walk
    // gives them.
    const bool isGecko = levels == 0 && needs.properties && needs.children && gecko(refs.front().bus);
    std::unordered_set<Ref, RefHash> met(refs.begin(), refs.end());
    std::vector<Ref> level = std::move(refs);
    for (int depth = 0; !level.empty() && depth <= levels && Clock::now() < deadline; ++depth) {
      Needs here = needs;
      here.children = needs.children && (depth < levels || levels == 0);
      here.text = isGecko;
      std::vector<Facts> facts = prefetch_.fetch(level, here, deadline);
      if (isGecko) geckoPage(level, facts, deadline);
      std::vector<Ref> next;
      for (size_t i = 0; i < level.size(); ++i) {
        Facts& f = facts[i];
        if (depth < levels && f.children) {
          for (const Ref& child : *f.children) {
            if (met.size() >= maxPrefetched) break;
            if (met.insert(child).second) next.push_back(child);
          }
        }
        Entry& entry = fetched_[level[i]];
        entry.facts = std::move(f);
        entry.remaining = 0;
        for (size_t n = 0; n < names_.size(); ++n)
          if (!(atspi::needsOf(names_[n]).children && !here.children)) entry.remaining |= uint64_t{1} << n;
      }
      level = std::move(next);
    }
    fetchedAt_ = Clock::now();
  }

 private:
  struct Entry {
    Facts facts;
    uint64_t remaining = 0;  // bit n: `names_[n]` not served yet
  };

  // The addresses of documents, read all at once: each document's "URI"; where that is empty
  // (Gecko), its "DocURL" next. Gecko keeps the documents of the tabs behind: a document of
  // Gecko's that is not showing has the empty address, as a page no browser shows.
  std::vector<std::optional<std::string>> addressesOf(const std::vector<Ref>& documents,
                                                      Clock::time_point deadline) {
    std::vector<std::optional<std::string>> uris(documents.size());
    std::vector<Call> asked;
    std::vector<size_t> stateOf;  // per document, its state call's index in `asked`, or npos
    for (const Ref& document : documents)
      asked.push_back(call(document, "org.a11y.atspi.Document", "GetAttributeValue", {std::string("URI")}));
    for (const Ref& document : documents) {
      stateOf.push_back(std::string::npos);
      if (!gecko(document.bus)) continue;
      stateOf.back() = asked.size();
      asked.push_back(call(document, "org.a11y.atspi.Accessible", "GetState"));
    }
    run(asked, deadline);
    std::vector<Call> more;
    std::vector<size_t> moreFor;
    for (size_t k = 0; k < documents.size(); ++k) {
      uris[k] = atspi::decodeString(api(), asked[k].reply.get());
      if (stateOf[k] != std::string::npos) {
        const std::optional<uint64_t> states = atspi::decodeStates(api(), asked[stateOf[k]].reply.get());
        if (!states || !(*states & atspi::stateShowing)) {
          uris[k] = std::string();
          continue;
        }
      }
      if (uris[k] && uris[k]->empty() && stateOf[k] != std::string::npos) {
        more.push_back(
            call(documents[k], "org.a11y.atspi.Document", "GetAttributeValue", {std::string("DocURL")}));
        moreFor.push_back(k);
      }
    }
    run(more, deadline);
    for (size_t j = 0; j < more.size(); ++j) {
      if (std::optional<std::string> url = atspi::decodeString(api(), more[j].reply.get()))
        uris[moreFor[j]] = std::move(*url);
    }
    return uris;
  }

  // Whether the application is Gecko's (Firefox), whose pages are shown differently (see
  // `geckoPage`): its toolkit's name, asked once an application.
  bool gecko(const std::string& app) {
    if (const auto found = toolkits_.find(app); found != toolkits_.end()) return found->second;
    if (!bus() || isShunned(app) || app.empty() || app.front() != ':') return false;
    std::vector<Call> asked;
    asked.push_back(call(Ref{app, std::string(applicationPath)}, "org.freedesktop.DBus.Properties", "Get",
                         {std::string("org.a11y.atspi.Application"), std::string("ToolkitName")}));
    run(asked, Clock::now() + perCall);
    if (!asked[0].reply && !asked[0].timedOut) {
      // An error: it has no such property, and never will.
    } else if (!asked[0].reply) {
      return false;  // asked again once it answers
    }
    const std::optional<std::string> name = atspi::decodeStringProperty(api(), asked[0].reply.get());
    if (toolkits_.size() >= 256) toolkits_.clear();
    return toolkits_[app] = name && *name == "Gecko";
  }

  // Whether every change of `app`'s tree made before now has been heard of: a round trip to it
  // through the bus, which hands on its events in the order it sent them, ahead of its answer.
  // The bus passes on the events of the applications read only, asked for with the first.
  bool inStep(const std::string& app) {
    std::vector<Call> asked = stepCalls(app);
    if (asked.empty()) return false;
    connection_->run(asked, Clock::now() + perCall);
    return stepped(app, asked);
  }

  // The calls of `inStep`, to run on the bus; none when `app` cannot be brought in step.
  std::vector<Call> stepCalls(const std::string& app) override {
    if (!askedToListen_) listen();
    if (!listening_ || isShunned(app) || app.empty() || app.front() != ':') return {};
    std::vector<Call> asked;
    if (!heard_.contains(app)) {
      if (heard_.size() >= 256) return {};  // more applications than anyone watches
      const std::string from = "type='signal',sender='" + app + "',interface='org.a11y.atspi.Event.Object',";
      for (const std::string& rule :
           {from + "member='ChildrenChanged'", from + "member='PropertyChange',arg0='accessible-name'",
            from + "member='PropertyChange',arg0='accessible-description'"})
        asked.push_back(call(Ref{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                             "AddMatch", {rule}));
    }
    asked.push_back(call(Ref{app, "/"}, "org.freedesktop.DBus.Peer", "Ping"));
    return asked;
  }

  // Whether the calls of `inStep`, run, brought `app` in step.
  bool stepped(const std::string& app, const std::vector<Call>& asked) override {
    if (asked.empty()) return false;
    if (asked.back().timedOut) routes_.shun(app);
    if (asked.size() > 1 &&
        std::all_of(asked.begin(), asked.end() - 1, [](const Call& c) { return bool(c.reply); }))
      heard_.insert(app);
    return heard_.contains(app) && asked.back().reply && !connection_->closed();
  }

  const atspi::Dbus& api() const override { return connection_->api(); }

  // Subtrees inside a page through one Collection walk (`atspi::Prefetch::throughCollection`),
  // Gecko's made to look as Chromium's, kept to serve the reads. False when a single root
  // offers no Collection; nothing is kept then.
  bool walk(const std::vector<Ref>& roots, Needs needs, uint64_t all, Clock::time_point deadline,
            Trust& trust) {
    needs.text = needs.properties && gecko(roots.front().bus);
    std::optional<atspi::Prefetch::Walked> walked =
        prefetch_.throughCollection(roots, needs, deadline, trust);
    if (!walked) return false;
    if (needs.text) geckoPage(walked->refs, walked->facts, deadline);
    for (size_t i = 0; i < walked->refs.size(); ++i) {
      Entry& entry = fetched_[walked->refs[i]];
      entry.facts = std::move(walked->facts[i]);
      entry.remaining = all;
    }
    return true;
  }

  // Gecko's page among what was read (see `atspi::geckoPage`), within the bounds of a prefetch.
  void geckoPage(std::vector<Ref>& refs, std::vector<Facts>& facts, Clock::time_point deadline) {
    atspi::geckoPage(api(), refs, facts, maxPrefetched, deadline,
                     [this](std::vector<Call>& calls, Clock::time_point until) { run(calls, until); });
  }

  bool trusted(bool prompt) {
    atspi::AccessibilityBus found = atspi::accessibilityBus(prompt, true, 2000ms);
    if (found.switchedOn) {
      note_ = "switched on; browsers started before now must be restarted to be seen";
    }
    const bool reachable = found.connection != nullptr;
    if (reachable && (!connection_ || connection_->closed())) adopt(std::move(found.connection));
    return found.enabled && reachable;
  }

  // The accessibility bus, connected on first use and again after it went away.
  atspi::Connection* bus() override {
    if (connection_ && !connection_->closed()) return connection_.get();
    adopt(nullptr);
    const auto now = Clock::now();
    if (now < retryAt_) return nullptr;
    adopt(atspi::accessibilityBus(false, true, 1000ms).connection);
    if (!connection_) retryAt_ = now + 1000ms;  // not more than once a second
    return connection_.get();
  }

  // Takes a new connection to the bus (or none), forgetting what belonged to the old one.
  void adopt(std::unique_ptr<atspi::Connection> connection) {
    routes_.clear();
    toolkits_.clear();
    memory_.clear();
    heard_.clear();
    listening_ = askedToListen_ = false;
    connection_ = std::move(connection);
    if (!connection_) return;
    connection_->onSignal([this](DBusMessage* message) {
      if (routes_.fromRegistry(api(), message)) return;
      const char* sender = api().sender(message);
      if (api().isSignal(message, "org.a11y.atspi.Event.Object", "ChildrenChanged")) {
        memory_.forget(sender ? sender : "");
      } else if (api().isSignal(message, "org.a11y.atspi.Event.Object", "PropertyChange")) {
        const char* path = api().path(message);
        memory_.forgetProperties(sender ? sender : "", path ? path : "");
      }
    });
  }

  // Asks, once a connection, for the events that keep what is remembered current: an
  // application announces every change of its tree, a role changing in place included, as a
  // change of children, and each new name or description of an object. Asked only when there
  // is something to read: the trust query alone asks nothing.
  void listen() {
    askedToListen_ = true;
    std::vector<Call> asked;
    for (const char* event : {"object:children-changed", "object:property-change:accessible-name",
                              "object:property-change:accessible-description"}) {
      asked.push_back(call(Ref{"org.a11y.atspi.Registry", "/org/a11y/atspi/registry"},
                           "org.a11y.atspi.Registry", "RegisterEvent", {std::string(event)}));
      asked.back().autoStart = true;
    }
    connection_->run(asked, Clock::now() + perCall);
    listening_ = std::all_of(asked.begin(), asked.end(), [](const Call& c) { return bool(c.reply); });
  }

  bool isShunned(const std::string& name) override { return routes_.isShunned(name); }

  // Runs a batch where each call goes (see `atspi::Routes::run`), once what was announced
  // since the last is acted on.
  void run(std::vector<Call>& calls, Clock::time_point deadline,
           std::vector<Call>* onBus = nullptr) override {
    routes_.sweep();
    settleDepartures();
    routes_.run(connection_.get(), calls, deadline, onBus);
  }

  void settleDepartures() {
    std::vector<std::string> gone = routes_.takeDepartures();
    for (const std::string& name : gone) departedApplication(name);
  }

  // Forgets an application that left the bus: its connection is closed, and nothing kept for
  // it stays (its name is never given again).
  void departedApplication(const std::string& name) {
    routes_.departed(name);
    enabled_.erase(name);
    toolkits_.erase(name);
    memory_.departed(name);
  }

  std::optional<std::vector<Value>> fromPrefetch(const Ref& ref,
                                                 std::span<const std::string_view> attributes) {
    if (fetched_.empty()) return std::nullopt;
    if (Clock::now() - fetchedAt_ > staleAfter) {
      fetched_.clear();
      return std::nullopt;
    }
    const auto found = fetched_.find(ref);
    if (found == fetched_.end()) return std::nullopt;
    Entry& entry = found->second;
    uint64_t asked = 0;
    for (std::string_view attribute : attributes) {
      const auto name = std::find(names_.begin(), names_.end(), attribute);
      const uint64_t bit = name == names_.end() ? 0 : uint64_t{1} << (name - names_.begin());
      if (!(entry.remaining & bit)) return std::nullopt;  // not fetched, or served already: read it afresh
      asked |= bit;
    }
    std::vector<Value> served = values(entry.facts, attributes);
    entry.remaining &= ~asked;
    if (entry.remaining == 0) fetched_.erase(found);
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
    if (const auto fetched = addresses_.find(ref); fetched != addresses_.end()) {
      std::string uri = std::move(fetched->second);
      addresses_.erase(fetched);  // served once, as the other fetched values are
      if (Clock::now() - fetchedAt_ <= staleAfter) return Value(atspi::urlOf(std::move(uri)));
    }
    if (!bus() || isShunned(ref.bus)) return std::nullopt;
    std::optional<std::string> uri = std::move(addressesOf({ref}, Clock::now() + perCall).front());
    if (!uri) return std::nullopt;
    return Value(atspi::urlOf(std::move(*uri)));
  }

  std::unique_ptr<atspi::Connection> connection_;
  atspi::Routes routes_;
  std::unordered_set<std::string> enabled_;         // applications whose web content was switched on
  std::unordered_map<std::string, bool> toolkits_;  // whether each application asked is Gecko
  atspi::Memory memory_;
  atspi::Prefetch prefetch_{*this, memory_};
  std::unordered_set<std::string> heard_;  // applications whose tree changes the bus hands us
  bool askedToListen_ = false;
  bool listening_ = false;  // the applications announce their tree changes and new names
  Clock::time_point retryAt_{};
  std::unordered_map<Ref, Entry, RefHash> fetched_;
  std::unordered_map<Ref, std::string, RefHash> addresses_;  // of the pages a window search met
  std::vector<std::string> names_;                           // the attributes of the last prefetch
  Clock::time_point fetchedAt_{};
  std::optional<std::string> note_;
};

}  // namespace

std::unique_ptr<Accessibility> systemAccessibility() {
  return std::make_unique<AtspiAccessibility>();
}

}  // namespace platform
