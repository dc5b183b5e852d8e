// The accessibility service of Linux desktops over the AT-SPI2 accessibility bus: prefetch,
// the reads it serves, Gecko's pages made to look as Chromium's. How and why: DESIGN.md.

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/accessibility.h"
#include "platform/atspi/atspi_bus.h"
#include "platform/atspi/atspi_decode.h"
#include "platform/atspi/atspi_memory.h"
#include "platform/atspi/atspi_registry.h"
#include "platform/atspi/atspi_routes.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using atspi::applicationPath;
using atspi::Call;
using atspi::Clock;
using atspi::Facts;
using atspi::Needs;
using atspi::perCall;
using atspi::Properties;
using atspi::Ref;
using atspi::RefHash;
using atspi::Trust;

constexpr auto prefetchBudget = 2000ms;
constexpr auto firstLook = 250ms;        // for an application's pages to fill in once enabled
constexpr auto staleAfter = 1000ms;      // fetched values older than this are read again
constexpr size_t maxPrefetched = 20000;  // elements of one prefetch
constexpr uint32_t screen = 0;           // extents in screen coordinates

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
    if (needs.children && rootRef->path != applicationPath &&
        throughCollection({*rootRef}, needs, all, deadline, trust)) {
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
      std::vector<Facts> facts = fetch(level, here, deadline);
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
    std::vector<Facts> named = fetch(tabs, titles, deadline);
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
    if (levels > 0 && needs.children && throughCollection(refs, needs, all, deadline, trust)) {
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
      std::vector<Facts> facts = fetch(level, here, deadline);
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

  // Roles whose text is their own caption or value, as Chromium shows them: no text runs of
  // their own among their children.
  static bool keepsOwnText(uint32_t atspiRole) {
    switch (atspiRole) {
      case 7:    // check box
      case 8:    // check menu item
      case 11:   // combo box
      case 35:   // menu item
      case 37:   // page tab
      case 40:   // password text
      case 43:   // push button
      case 44:   // radio button
      case 45:   // radio menu item
      case 51:   // slider
      case 52:   // spin button
      case 62:   // toggle button
      case 79:   // entry
      case 129:  // push button menu
        return true;
      default:
        return false;
    }
  }

  // A Gecko page, made to look as Chromium shows one. Gecko has no objects for runs of text:
  // each object's text runs (read with its other values) become objects of the static text
  // role among its children, where its text's U+FFFC place them, each cut where its lines
  // break (a tile's avatar letter and the name below it are one run) and with the extents of
  // its characters; an object's run is named by its text, as Chromium's static texts are. An
  // object whose values are not real yet (Gecko gives extents of -1 and no attributes for a
  // moment after the first request) is left out, with what is below it, till the next look.
  // The lines and the extents of the runs are two more rounds of calls.
  void geckoPage(std::vector<Ref>& refs, std::vector<Facts>& facts, Clock::time_point deadline) {
    const atspi::Dbus& lib = api();
    for (Facts& f : facts) {
      const std::optional<atspi::Attributes>& attributes =
          f.properties && f.properties->attributes ? f.properties->attributes : f.attributes;
      const bool tagged = attributes && std::any_of(attributes->begin(), attributes->end(),
                                                    [](const auto& a) { return a.first == "tag"; });
      if (f.extents && *f.extents == atspi::Extents{-1, -1, -1, -1} && !tagged) {
        f.role.reset();
        f.text.reset();
      }
    }
    struct Owned {
      size_t owner;
      atspi::TextRun run;
      bool oneLine = false;  // Gecko said the run's first and last characters share a line
    };
    std::vector<Owned> runs;
    std::vector<size_t> embedded(refs.size(), 0);
    const size_t room = maxPrefetched > refs.size() ? maxPrefetched - refs.size() : 0;
    for (size_t i = 0; i < refs.size(); ++i) {
      Facts& f = facts[i];
      if (!f.text || !f.role || keepsOwnText(*f.role) || !f.children) continue;
      atspi::TextRuns found = atspi::textRuns(*f.text);
      embedded[i] = found.embedded;
      for (atspi::TextRun& run : found.runs) {
        if (runs.size() >= room) break;
        runs.push_back({i, std::move(run)});
      }
    }
    if (runs.empty()) return;
    constexpr uint32_t line = 3;  // ATSPI_TEXT_GRANULARITY_LINE
    std::vector<Call> lines;
    for (const Owned& o : runs) {
      const Ref& ref = refs[o.owner];
      lines.push_back(call(ref, "org.a11y.atspi.Text", "GetStringAtOffset", {o.run.span.start, line}));
      lines.push_back(call(ref, "org.a11y.atspi.Text", "GetStringAtOffset", {o.run.span.end - 1, line}));
    }
    run(lines, deadline);
    std::vector<Owned> pieces;
    for (size_t k = 0; k < runs.size(); ++k) {
      const std::optional<atspi::TextSpan> first = atspi::decodeTextSpan(lib, lines[2 * k].reply.get());
      const std::optional<atspi::TextSpan> last = atspi::decodeTextSpan(lib, lines[2 * k + 1].reply.get());
      // Where the lines are not known, the run is left out till the next look: whole, it
      // would join an avatar's letter to the name below it.
      if (!first || !last) continue;
      const bool oneLine = first->start == last->start && first->end == last->end;
      for (atspi::TextRun& piece : atspi::splitAtLines(runs[k].run, first, last))
        pieces.push_back({runs[k].owner, std::move(piece), oneLine});
    }
    // A piece's frame spans its first and last characters: Gecko's extents of a range that
    // an object follows take in more than the characters.
    std::vector<Call> boxes;
    for (const Owned& o : pieces) {
      for (int32_t at : {o.run.span.start, o.run.span.end - 1})
        boxes.push_back(call(refs[o.owner], "org.a11y.atspi.Text", "GetCharacterExtents", {at, screen}));
    }
    run(boxes, deadline);
    // Gecko answers line queries before its layout of the page has come: then every run is
    // all one line and every character's box is empty. A run said to be one line whose last
    // character lies below its first, or a subtree whose runs said to be one line all have
    // empty boxes, was cut by lines not real yet; it waits for the next look rather than join
    // an avatar's letter to the name below it.
    size_t oneLine = 0, unlaid = 0;
    bool laidOut = true;
    for (size_t k = 0; k < pieces.size() && laidOut; ++k) {
      if (!pieces[k].oneLine) continue;
      const std::optional<atspi::Extents> first = atspi::decodeBox(lib, boxes[2 * k].reply.get());
      const std::optional<atspi::Extents> last = atspi::decodeBox(lib, boxes[2 * k + 1].reply.get());
      ++oneLine;
      if (first == atspi::Extents{} && last == atspi::Extents{})
        ++unlaid;
      else
        laidOut = atspi::onOneLine(first, last);
    }
    if (!laidOut || (oneLine > 0 && unlaid == oneLine)) {
      for (Facts& f : facts) {
        f.role.reset();
        f.text.reset();
      }
      return;
    }
    // Each owner's pieces, in order, become its text objects.
    std::vector<std::vector<atspi::TextRun>> ownRuns(refs.size());
    std::vector<std::vector<Ref>> ownRefs(refs.size());
    const size_t real = refs.size();
    for (size_t k = 0; k < pieces.size(); ++k) {
      const size_t owner = pieces[k].owner;
      Ref text{refs[owner].bus, refs[owner].path + "#" + std::to_string(ownRuns[owner].size())};
      Facts f;
      f.role = atspi::role::staticText;
      atspi::Properties p;
      p.name = pieces[k].run.span.text;
      p.parent = refs[owner];
      p.childCount = 0;
      p.attributes.emplace();
      f.properties = std::move(p);
      const std::optional<atspi::Extents> first = atspi::decodeBox(lib, boxes[2 * k].reply.get());
      const std::optional<atspi::Extents> last = atspi::decodeBox(lib, boxes[2 * k + 1].reply.get());
      f.extents = atspi::spanning(first, last);
      f.children.emplace();
      ownRuns[owner].push_back(std::move(pieces[k].run));
      ownRefs[owner].push_back(text);
      refs.push_back(std::move(text));
      facts.push_back(std::move(f));
    }
    for (size_t i = 0; i < real; ++i) {
      if (ownRuns[i].empty()) continue;
      std::vector<Ref>& children = *facts[i].children;
      std::vector<Ref> joined;
      for (size_t at : atspi::interleaved(children.size(), ownRuns[i], embedded[i]))
        joined.push_back(at < children.size() ? children[at] : ownRefs[i][at - children.size()]);
      children = std::move(joined);
    }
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
  std::vector<Call> stepCalls(const std::string& app) {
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
  bool stepped(const std::string& app, const std::vector<Call>& asked) {
    if (asked.empty()) return false;
    if (asked.back().timedOut) routes_.shun(app);
    if (asked.size() > 1 &&
        std::all_of(asked.begin(), asked.end() - 1, [](const Call& c) { return bool(c.reply); }))
      heard_.insert(app);
    return heard_.contains(app) && asked.back().reply && !connection_->closed();
  }

  const atspi::Dbus& api() const { return connection_->api(); }

  // A subtree inside a page, fetched through the Collection interface where the application
  // offers it: the objects below the root in document order in one walk, then every object's
  // role, properties (which name its parent) and extents in one round of calls. (A walk per
  // role instead of a role read per object costs the browser more: it walks the whole subtree
  // each time.) Where roles are asked for, the round trip that lets what is remembered serve
  // goes along with the walk, and `trust` is set by it. False when the root offers no Collection;
  // nothing is kept then.
  bool throughCollection(const std::vector<Ref>& roots, Needs needs, uint64_t all, Clock::time_point deadline,
                         Trust& trust) {
    const atspi::Dbus& lib = api();
    const std::string& app = roots.front().bus;  // every root is of one application
    Needs second = needs;
    second.children = false;
    second.properties = true;  // the parent of each object, which gives the tree
    const bool isGecko = needs.properties && gecko(app);
    second.text = isGecko;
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
    std::vector<Call> step = needs.role ? stepCalls(app) : std::vector<Call>();
    const uint64_t forgotten = memory_.forgotten();
    trust.set(!step.empty(), true);  // what is remembered is assumed until the round trip confirms it
    Round round = plan(guessed, second);
    const int32_t bound = static_cast<int32_t>(maxPrefetched);
    for (const Ref& root : roots)
      round.calls.push_back(call(root, "org.a11y.atspi.Collection", "GetMatches", {atspi::Matches{bound}}));
    run(round.calls, deadline, &step);
    std::vector<Call> walks(std::make_move_iterator(round.calls.end() - std::ssize(roots)),
                            std::make_move_iterator(round.calls.end()));
    round.calls.resize(round.calls.size() - roots.size());
    const bool inStep = stepped(app, step) && memory_.forgotten() == forgotten;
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
          atspi::decodeRefs(lib, walks[r].reply.get(), maxPrefetched, roots[r].bus);
      if (!below) {
        memory_.forgetWalk(roots[r]);
        if (roots.size() == 1) return false;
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
    if (isGecko) geckoPage(refs, facts, deadline);

    for (size_t i = 0; i < refs.size(); ++i) {
      Entry& entry = fetched_[refs[i]];
      entry.facts = std::move(facts[i]);
      entry.remaining = all;
    }
    return true;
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
  atspi::Connection* bus() {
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

  bool isShunned(const std::string& name) { return routes_.isShunned(name); }

  // Runs a batch where each call goes (see `atspi::Routes::run`), once what was announced
  // since the last is acted on.
  void run(std::vector<Call>& calls, Clock::time_point deadline, std::vector<Call>* onBus = nullptr) {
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
  enum Kind { readRole, readProperties, readAttributes, readExtents, readChildren, readText };

  // The reads `needs` asks for, of every element at once; one Facts per ref, in order.
  std::vector<Facts> fetch(const std::vector<Ref>& refs, Needs needs, Clock::time_point deadline) {
    Round round = plan(refs, needs);
    const uint64_t forgotten = memory_.forgotten();
    run(round.calls, deadline);
    settle(round, refs, deadline, memory_.forgotten() == forgotten);
    return std::move(round.facts);
  }

  // The calls of `fetch`, not yet made.
  Round plan(const std::vector<Ref>& refs, Needs needs) {
    Round round;
    round.facts.resize(refs.size());
    if (!bus()) return round;
    for (size_t i = 0; i < refs.size(); ++i) {
      if (isShunned(refs[i].bus)) continue;
      auto add = [&](int kind, const char* interface, const char* method,
                     std::vector<atspi::Argument> arguments = {}) {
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

  // What the calls of a round, made, found; what they read is remembered where `unchanged`
  // (no change was announced while they were out) and the prefetch trusts memory.
  void settle(Round& round, const std::vector<Ref>& refs, Clock::time_point deadline, bool unchanged) {
    const atspi::Dbus* lib = atspi::dbus();  // the connection may have gone in the meantime
    if (!lib) return;
    std::vector<Call> more;
    std::vector<size_t> moreFor;
    for (size_t k = 0; k < round.calls.size(); ++k) {
      const size_t element = round.slots[k].element;
      Facts& f = round.facts[element];
      DBusMessage* reply = round.calls[k].reply.get();
      switch (round.slots[k].kind) {
        case readRole:
          f.role = atspi::decodeUint(*lib, reply);
          if (f.role && memory_.trustsRoles() && unchanged) memory_.remember(refs[element], *f.role);
          break;
        case readProperties:
          f.properties = atspi::decodeProperties(*lib, reply);
          if (f.properties && memory_.trustsProperties() && unchanged)
            memory_.remember(refs[element], *f.properties);
          // Toolkits other than Chromium keep the object attributes out of the properties.
          if (f.properties && !f.properties->attributes) {
            more.push_back(call(refs[element], "org.a11y.atspi.Accessible", "GetAttributes"));
            moreFor.push_back(element);
          }
          break;
        case readAttributes:
          f.attributes = atspi::decodeAttributes(*lib, reply);
          if (!f.attributes) f.properties.reset();  // the object is gone, or never answers
          break;
        case readExtents:
          f.extents = atspi::decodeExtents(*lib, reply);
          break;
        case readChildren:
          f.children = atspi::decodeRefs(*lib, reply, atspi::maxChildren, refs[element].bus);
          break;
        case readText:
          f.text = atspi::decodeString(*lib, reply);
          if (f.text && f.text->size() > atspi::maxTextBytes) f.text->resize(atspi::maxTextBytes);
          break;
      }
    }
    run(more, deadline);
    for (size_t k = 0; k < more.size(); ++k)
      round.facts[moreFor[k]].attributes = atspi::decodeAttributes(*lib, more[k].reply.get());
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
