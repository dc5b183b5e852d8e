// A capture of a real Chromium page of about 3,000 elements over the accessibility bus,
// against one blocking round trip to the same browser measured in the same run: the figure
// that matters is the capture's time over that of one blocking round trip per 4 elements,
// the round trip through the bus daemon or straight to the browser (as the capture's reads
// go), and that of a GDBus client, the kind of client that a blocking read costs about 1 ms
// from (what the goal of one round trip per 4 elements was set against). Also a sampling
// poll: 12 tiles read again, 14 levels each, and what each kind of read costs the browser
// when all are asked at once.
//
// Starts its own private session, X server and Chromium (testing/chromium_bus.h). The same
// capture against a round trip in Firefox ESR (BM_Firefox*, on a desktop of its own,
// testing/browser.h): the bench page, and the Meet-like fixture page with twelve people.

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include "capture/elements.h"
#include "capture/reader.h"
#include "platform/atspi/atspi_bus.h"
#include "platform/atspi/atspi_decode.h"
#include "platform/atspi/atspi_registry.h"
#include "shared/settings.h"
#include "testing/browser.h"
#include "testing/chromium_bus.h"
#include "testing/environment.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/wait_until.h"

namespace {

using namespace std::chrono_literals;
using namespace voxtrail;
using Clock = std::chrono::steady_clock;

// A call-shaped page of about 3,000 elements: 12 tiles in a grid, each a nest of kept groups
// (ids keep Chromium from leaving them out) four levels deep with a text at every leaf, a
// side panel of 400 chat messages under a few wrappers, and a controls bar.
void writePage(const std::filesystem::path& path, int messages = 560) {
  std::string html =
      "<!doctype html><html><head><meta charset=utf-8><title>Meet - abc-defg-hij</title><style>"
      ".grid{display:grid;grid-template-columns:repeat(4,300px)} div{display:flex;flex-wrap:wrap}"
      "</style></head><body>";
  int serial = 0;
  auto group = [&](const std::string& cls) {
    return "<div role=\"group\" class=\"" + cls + "\" id=\"n" + std::to_string(serial++) + "\">";
  };
  for (int w = 0; w < 6; ++w) html += group("wrap w" + std::to_string(w));
  html += "<div class=\"grid\" id=\"grid\">";
  std::function<void(int, int)> nest = [&](int tile, int depth) {
    html += group("g d" + std::to_string(depth));
    if (depth == 3) {
      html += "<span>Person " + std::to_string(tile) + "</span>";
    } else {
      nest(tile, depth + 1);
      nest(tile, depth + 1);
    }
    html += "</div>";
  };
  for (int tile = 0; tile < 12; ++tile) {
    html += "<div class=\"tile\" id=\"tile" + std::to_string(tile) + "\">";
    nest(tile, 0);
    html += "</div>";
  }
  html += "</div>";
  html += group("panel");
  for (int m = 0; m < messages; ++m) {
    html += group("message") + group("line") + "<span>Person " + std::to_string(m % 12) +
            "</span><span>Message " + std::to_string(m) + "</span></div><button>React</button></div>";
  }
  html += "</div>";
  for (int w = 0; w < 6; ++w) html += "</div>";
  html += "<div role=\"toolbar\"><button aria-label=\"Leave call\">x</button></div></body></html>";
  std::ofstream(path) << html;
}

struct Session {
  testing_support::TempDir dir;
  std::unique_ptr<testing_support::ChromiumOnBus> browser;
  std::unique_ptr<platform::Accessibility> service;
  std::unique_ptr<Elements> elements;
  std::unique_ptr<Reader> reader;
  std::optional<platform::Element> area;
  std::vector<platform::Element> tiles;
  std::unique_ptr<platform::atspi::Connection> bus;     // through the bus daemon
  std::unique_ptr<platform::atspi::Connection> direct;  // straight to the browser, as the reads go
  GDBusConnection* gdbus = nullptr;                     // a GDBus client of the bus
  std::string error;

  explicit Session(int messages = 560) {
    writePage(dir / "page.html", messages);
    browser = std::make_unique<testing_support::ChromiumOnBus>(dir / "page.html");
    if (browser->unavailable()) {
      error = *browser->unavailable();
      return;
    }
    if (!browser->joined(60s)) {
      error = "Chromium did not join the bus";
      return;
    }
    service = platform::systemAccessibility();
    elements = std::make_unique<Elements>();
    reader = std::make_unique<Reader>(*service, *elements);
    const std::optional<platform::Element> app = service->application(browser->pid());
    if (!app) {
      error = "no application";
      return;
    }
    // The page, once Chromium has filled it in completely.
    testing_support::waitUntil(
        [&] {
          reader->enableWebAccessibility(*app);
          area = find(*app);
          if (!area) return false;
          std::unique_ptr<Node> page = reader->capture(*area, maxDepth);
          return page && page->all().size() > static_cast<size_t>(messages) * 5;
        },
        60s, 500ms);
    if (!area) {
      error = "no web area";
      return;
    }
    std::unique_ptr<Node> page = reader->capture(*area, maxDepth);
    for (const Node* node : page->all())
      if (node->domId.starts_with("tile")) tiles.push_back(*elements->element(node->ref));
    bus = platform::atspi::accessibilityBus(false, true, 5s).connection;
    const platform::atspi::Ref* ref = platform::atspi::refOf(*app);
    const platform::atspi::Message address =
        bus->call(ref->bus, ref->path, "org.a11y.atspi.Application", "GetApplicationBusAddress", {}, 2000ms);
    if (const std::optional<std::string> text = platform::atspi::decodeString(bus->api(), address.get()))
      direct = platform::atspi::Connection::openDirect(bus->api(), *text, browser->pid(), 2000ms);
    if (!direct) error = "the browser offers no connection of its own";
    gdbus = testing_support::accessibilityBusConnection(2000ms);
    if (!gdbus) error = "no GDBus connection to the accessibility bus";
  }

  ~Session() {
    if (gdbus) g_object_unref(gdbus);
  }

  // The same blocking read from the GDBus client.
  void gdbusRoundTrip() {
    const platform::atspi::Ref* ref = platform::atspi::refOf(*area);
    GVariant* reply = g_dbus_connection_call_sync(
        gdbus, ref->bus.c_str(), ref->path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }

  std::optional<platform::Element> find(const platform::Element& from) {
    std::vector<platform::Element> queue{from};
    for (size_t i = 0; i < queue.size() && i < 2000; ++i) {
      const std::optional<platform::Value> role = reader->value(queue[i], "AXRole");
      const auto* text = role ? std::get_if<std::string>(&*role) : nullptr;
      if (text && *text == "AXWebArea") return queue[i];
      for (platform::Element& child : reader->children(queue[i])) queue.push_back(std::move(child));
    }
    return std::nullopt;
  }

  // One blocking round trip: a plain property read of the page's object.
  void roundTrip(platform::atspi::Connection& via) {
    const platform::atspi::Ref* ref = platform::atspi::refOf(*area);
    platform::atspi::Message reply =
        via.call(ref->bus, ref->path, "org.freedesktop.DBus.Properties", "Get",
                 {std::string("org.a11y.atspi.Accessible"), std::string("Name")}, 2000ms);
    benchmark::DoNotOptimize(reply.get());
  }

  // The median of `count` blocking round trips: through `via`, or from the GDBus client.
  double roundTripSeconds(platform::atspi::Connection* via, int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      if (via)
        roundTrip(*via);
      else
        gdbusRoundTrip();
      times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }
};

Session* shared = nullptr;  // made by the first benchmark, ended by main

Session& session() {
  if (!shared) shared = new Session;
  return *shared;
}

// Through the bus (0), straight to the browser (1), or from a GDBus client through the bus (2).
void BM_BlockingRoundTrip(benchmark::State& state) {
  Session& s = session();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const int64_t kind = state.range(0);
  for (auto _ : state) {
    if (kind == 2)
      s.gdbusRoundTrip();
    else
      s.roundTrip(kind == 0 ? *s.bus : *s.direct);
  }
}
BENCHMARK(BM_BlockingRoundTrip)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CapturePage(benchmark::State& state) {
  Session& s = session();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const double roundTrip = s.roundTripSeconds(s.bus.get(), 50);
  const double directTrip = s.roundTripSeconds(s.direct.get(), 50);
  const double gdbusTrip = s.roundTripSeconds(nullptr, 50);
  size_t elements = 0;
  double spent = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::unique_ptr<Node> page = s.reader->capture(*s.area, maxDepth);
    spent += std::chrono::duration<double>(Clock::now() - start).count();
    elements = page ? page->all().size() : 0;
  }
  const double perCapture = spent / static_cast<double>(state.iterations());
  // The least any capture can cost: the two reads no element can do without (its attributes,
  // which carry its classes, and its extents; its names are remembered), all in flight at
  // once, nothing decoded.
  std::unique_ptr<Node> page = s.reader->capture(*s.area, maxDepth);
  std::vector<platform::atspi::Call> least;
  for (const Node* node : page ? page->all() : std::vector<const Node*>{}) {
    const platform::atspi::Ref ref = *platform::atspi::refOf(*s.elements->element(node->ref));
    for (int kind = 0; kind < 2; ++kind) {
      platform::atspi::Call& c = least.emplace_back();
      c.destination = ref.bus;
      c.path = ref.path;
      c.interface = kind == 0 ? "org.a11y.atspi.Accessible" : "org.a11y.atspi.Component";
      c.method = kind == 0 ? "GetAttributes" : "GetExtents";
      if (kind == 1) c.arguments = {uint32_t{0}};
    }
  }
  const auto start = Clock::now();
  s.direct->run(least, Clock::now() + 10s);
  const double floor = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["two_reads_each_ms"] = floor * 1e3;
  state.counters["two_reads_each_vs_elements_over_4_direct_trips"] =
      floor / (static_cast<double>(elements) / 4 * directTrip);
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["roundtrip_us"] = roundTrip * 1e6;
  state.counters["direct_roundtrip_us"] = directTrip * 1e6;
  state.counters["gdbus_roundtrip_us"] = gdbusTrip * 1e6;
  // Below 1: cheaper than one blocking round trip per 4 elements, through the bus or straight.
  state.counters["vs_elements_over_4_trips"] = perCapture / (static_cast<double>(elements) / 4 * roundTrip);
  state.counters["vs_elements_over_4_direct_trips"] =
      perCapture / (static_cast<double>(elements) / 4 * directTrip);
  state.counters["vs_elements_over_4_gdbus_trips"] =
      perCapture / (static_cast<double>(elements) / 4 * gdbusTrip);
}
BENCHMARK(BM_CapturePage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

Session* longChat = nullptr;  // the same page with a chat of 1,600 messages, made by its benchmark

// A look at a call's page beside a chat of 1,600 messages (about 11,500 elements), once the call is known
// (the tiles followed): the chat read in part (range 1), against the whole page read as before the call was
// known (range 0), each in time and calls per look against one blocking round trip.
void BM_LookBesideALongChat(benchmark::State& state) {
  if (!longChat) longChat = new Session(1600);
  Session& s = *longChat;
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const double directTrip = s.roundTripSeconds(s.direct.get(), 50);
  std::unordered_set<int64_t> follow;
  for (const platform::Element& tile : s.tiles) follow.insert(s.elements->ref(tile));
  std::unordered_map<int64_t, size_t> turns;
  std::shared_ptr<const Node> last(s.reader->capture(*s.area, maxDepth));
  size_t elements = 0;
  double spent = 0, longest = 0;
  uint64_t calls = 0;
  for (auto _ : state) {
    const uint64_t before = platform::atspi::Connection::sent();
    const auto start = Clock::now();
    std::shared_ptr<const Node> page(
        state.range(0) == 0 ? s.reader->capture(*s.area, maxDepth)
                            : s.reader->capturePage(*s.area, maxDepth, last.get(), follow, turns));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    spent += took;
    longest = std::max(longest, took);
    calls += platform::atspi::Connection::sent() - before;
    elements = page ? page->all().size() : 0;
    if (page) last = page;
  }
  const double perLook = spent / static_cast<double>(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "whole page" : "the chat in part");
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["calls_per_look"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
  state.counters["longest_ms"] = longest * 1e3;
  state.counters["direct_roundtrip_us"] = directTrip * 1e6;
  state.counters["vs_one_direct_trip"] = perLook / directTrip;
}
BENCHMARK(BM_LookBesideALongChat)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// This process's processor time, user and system.
double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_SampleTwelveTiles(benchmark::State& state) {
  Session& s = session();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  size_t elements = 0;
  const double before = cpuSeconds();
  const bool oneRound = state.range(0) == 1;
  const uint64_t sentBefore = platform::atspi::Connection::sent();
  for (auto _ : state) {
    elements = 0;
    if (oneRound) {
      for (const std::unique_ptr<Node>& node : s.reader->captureEach(s.tiles, tileDepth))
        if (node) elements += node->all().size();
    } else {
      for (const platform::Element& tile : s.tiles)
        if (std::unique_ptr<Node> node = s.reader->capture(tile, tileDepth)) elements += node->all().size();
    }
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.SetLabel(oneRound ? "all tiles in one round" : "a round per tile");
  // What a poll costs this side, the reading, decoding and capture code all in.
  state.counters["our_cpu_ms"] = (cpuSeconds() - before) * 1e3 / iterations;
  state.counters["calls_per_sample"] =
      static_cast<double>(platform::atspi::Connection::sent() - sentBefore) / iterations;
  state.counters["tiles"] = static_cast<double>(s.tiles.size());
  state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_SampleTwelveTiles)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// What each kind of read costs, pipelined: every element of the page asked at once, straight.
struct ReadKind {
  const char* label;
  const char* interface;
  const char* method;
  std::vector<platform::atspi::Argument> arguments;
};

void BM_PipelinedRead(benchmark::State& state) {
  Session& s = session();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const std::string accessible = "org.a11y.atspi.Accessible";
  // The last two tell what the cheapest read costs the browser, and whether extents in window
  // coordinates would be cheaper than in screen ones.
  const ReadKind kinds[] = {
      {"GetRole", "org.a11y.atspi.Accessible", "GetRole", {}},
      {"GetAll", "org.freedesktop.DBus.Properties", "GetAll", {accessible}},
      {"GetExtents", "org.a11y.atspi.Component", "GetExtents", {uint32_t{0}}},
      {"GetAttributes", "org.a11y.atspi.Accessible", "GetAttributes", {}},
      {"GetExtents (window)", "org.a11y.atspi.Component", "GetExtents", {uint32_t{1}}},
      {"Get Name", "org.freedesktop.DBus.Properties", "Get", {accessible, std::string("Name")}},
  };

  const ReadKind& kind = kinds[state.range(0)];
  state.SetLabel(kind.label);
  std::vector<platform::atspi::Ref> refs;
  std::unique_ptr<Node> page = s.reader->capture(*s.area, maxDepth);
  for (const Node* node : page->all())
    refs.push_back(*platform::atspi::refOf(*s.elements->element(node->ref)));
  double cpu = 0;
  for (auto _ : state) {
    std::vector<platform::atspi::Call> calls(refs.size());
    for (size_t i = 0; i < refs.size(); ++i) {
      calls[i].destination = refs[i].bus;
      calls[i].path = refs[i].path;
      calls[i].interface = kind.interface;
      calls[i].method = kind.method;
      calls[i].arguments = kind.arguments;
    }
    const double before = cpuSeconds();
    s.direct->run(calls, Clock::now() + 10s);
    cpu += cpuSeconds() - before;
  }
  // What a call costs this side: the writing, the reading and libdbus's checking of answers.
  state.counters["our_cpu_per_call_us"] =
      cpu * 1e6 / static_cast<double>(refs.size() * static_cast<size_t>(state.iterations()));
  state.counters["per_call_us"] =
      benchmark::Counter(static_cast<double>(refs.size() * static_cast<size_t>(state.iterations())),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PipelinedRead)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Firefox ESR showing the bench page and the Meet-like page, on a desktop of its own: this
// process then talks to that desktop's buses (run the Firefox benchmarks on their own, or
// after Chromium's).
struct FirefoxSession {
  std::unique_ptr<testing_support::BrowserDesktop> desktop;
  std::unique_ptr<platform::Accessibility> service;
  std::unique_ptr<Elements> elements;
  std::unique_ptr<Reader> reader;
  std::optional<platform::Element> app;
  std::unique_ptr<platform::atspi::Connection> bus, direct;
  std::string error;

  FirefoxSession() {
    testing_support::BrowserOptions options;
    options.kind = testing_support::BrowserKind::firefox;
    desktop = std::make_unique<testing_support::BrowserDesktop>(options);
    if (desktop->unavailable()) {
      error = *desktop->unavailable();
      return;
    }
    desktop->environment().applyToThisProcess();
    service = platform::systemAccessibility();
    elements = std::make_unique<Elements>();
    reader = std::make_unique<Reader>(*service, *elements);
    app = service->application(desktop->browser().pid());
    if (!app) {
      error = "Firefox is not on the accessibility bus";
      return;
    }
    bus = platform::atspi::accessibilityBus(false, true, 5s).connection;
    const platform::atspi::Ref* ref = platform::atspi::refOf(*app);
    const platform::atspi::Message address =
        bus->call(ref->bus, ref->path, "org.a11y.atspi.Application", "GetApplicationBusAddress", {}, 2000ms);
    if (const std::optional<std::string> text = platform::atspi::decodeString(bus->api(), address.get()))
      direct = platform::atspi::Connection::openDirect(bus->api(), *text, desktop->browser().pid(), 2000ms);
    if (!direct) error = "Firefox offers no connection of its own";
  }

  // The web area in front whose address contains `part`, once it has at least `least` elements.
  std::optional<platform::Element> area(const std::string& part, size_t least) {
    std::optional<platform::Element> found;
    testing_support::waitUntil(
        [&] {
          found.reset();
          std::vector<platform::Element> queue{*app};
          for (size_t i = 0; i < queue.size() && i < 4000 && !found; ++i) {
            const std::optional<platform::Value> role = reader->value(queue[i], "AXRole");
            const auto* text = role ? std::get_if<std::string>(&*role) : nullptr;
            if (text && *text == "AXWebArea") {
              const std::optional<platform::Value> url = reader->value(queue[i], "AXURL");
              const auto* address = url ? std::get_if<platform::Url>(&*url) : nullptr;
              if (address && address->absolute.find(part) != std::string::npos) found = queue[i];
              continue;
            }
            for (platform::Element& child : reader->children(queue[i])) queue.push_back(std::move(child));
          }
          if (!found) return false;
          std::unique_ptr<Node> page = reader->capture(*found, maxDepth);
          return page && page->all().size() >= least;
        },
        60s, 500ms);
    return found;
  }

  double roundTripSeconds(platform::atspi::Connection& via, const platform::Element& of, int count) {
    const platform::atspi::Ref* ref = platform::atspi::refOf(of);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      platform::atspi::Message reply =
          via.call(ref->bus, ref->path, "org.freedesktop.DBus.Properties", "Get",
                   {std::string("org.a11y.atspi.Accessible"), std::string("Name")}, 2000ms);
      benchmark::DoNotOptimize(reply.get());
      times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }
};

FirefoxSession* firefox = nullptr;

FirefoxSession& firefoxSession() {
  if (!firefox) firefox = new FirefoxSession;
  return *firefox;
}

// 0: the bench page; 1: the Meet-like page, twelve in the call.
void BM_FirefoxCapturePage(benchmark::State& state) {
  FirefoxSession& s = firefoxSession();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  std::optional<platform::Element> area;
  if (state.range(0) == 0) {
    writePage(s.desktop->home().root() / "site" / "bench.html");
    if (!s.desktop->browser().openTab(s.desktop->servedUrl("bench.html")))
      return state.SkipWithError("the bench page did not open");
    area = s.area("bench.html", 500);
  } else {
    testing_support::CallPage page;
    page.fixture = "meet/call.html";
    page.code = "ben-chfi-ref";
    page.names = {"Alice Smith", "Bob Martin", "Chen Wei",    "Dev Patel", "Eva Novak", "Femi Okafor",
                  "Gus Berg",    "Hana Sato",  "Ines Duarte", "Jon Ek",    "Kai Lund",  "Lea Roth"};
    page.extra = {{"state", "many"}, {"visible", "8"}};
    if (!s.desktop->openCall(page)) return state.SkipWithError("the Meet-like page did not open");
    area = s.area("ben-chfi-ref", 30);
  }
  if (!area) return state.SkipWithError("no web area");
  state.SetLabel(state.range(0) == 0 ? "bench page" : "Meet-like page, twelve in the call");
  const double roundTrip = s.roundTripSeconds(*s.bus, *area, 50);
  const double directTrip = s.roundTripSeconds(*s.direct, *area, 50);
  size_t elements = 0;
  double spent = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::unique_ptr<Node> page = s.reader->capture(*area, maxDepth);
    spent += std::chrono::duration<double>(Clock::now() - start).count();
    elements = page ? page->all().size() : 0;
  }
  const double perCapture = spent / static_cast<double>(state.iterations());
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["roundtrip_us"] = roundTrip * 1e6;
  state.counters["direct_roundtrip_us"] = directTrip * 1e6;
  state.counters["vs_one_roundtrip"] = perCapture / roundTrip;
  state.counters["vs_elements_over_4_trips"] = perCapture / (static_cast<double>(elements) / 4 * roundTrip);
  state.counters["vs_elements_over_4_direct_trips"] =
      perCapture / (static_cast<double>(elements) / 4 * directTrip);
}
BENCHMARK(BM_FirefoxCapturePage)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// The fixture call page beside a chat of 3,000 messages in Firefox, once the call is known (its
// tiles followed): a look with the chat read in part against the page read whole, in time,
// calls and elements (the same in both when the parts add up to the page). Firefox keeps no
// object for the messages' boxes: the chat is a few runs of text of the panel, no long list.
void BM_FirefoxLookBesideALongChat(benchmark::State& state) {
  FirefoxSession& s = firefoxSession();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  testing_support::CallPage page;
  page.code = "lon-gcha-tff";
  page.messages = 3000;
  if (!s.desktop->openCall(page)) return state.SkipWithError("the call page did not open");
  const std::optional<platform::Element> area = s.area("lon-gcha-tff", 30);
  if (!area) return state.SkipWithError("no web area");
  std::shared_ptr<const Node> last(s.reader->capture(*area, maxDepth));
  if (!last) return state.SkipWithError("no page");
  const size_t whole = last->all().size();
  std::unordered_set<int64_t> follow;
  for (const Node* node : last->all())
    if (std::find(node->classes.begin(), node->classes.end(), "oZRSLe") != node->classes.end())
      follow.insert(node->ref);
  std::unordered_map<int64_t, size_t> turns;
  size_t elements = 0;
  uint64_t calls = 0;
  double longest = 0;
  for (auto _ : state) {
    const uint64_t before = platform::atspi::Connection::sent();
    const auto start = Clock::now();
    std::shared_ptr<const Node> next(s.reader->capturePage(*area, maxDepth, last.get(), follow, turns));
    longest = std::max(longest, std::chrono::duration<double>(Clock::now() - start).count());
    calls += platform::atspi::Connection::sent() - before;
    elements = next ? next->all().size() : 0;
    if (next) last = next;
  }
  state.counters["tiles_followed"] = static_cast<double>(follow.size());
  state.counters["elements_whole"] = static_cast<double>(whole);
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["calls_per_look"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
  state.counters["longest_ms"] = longest * 1e3;
}
BENCHMARK(BM_FirefoxLookBesideALongChat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  testing_support::isolateThisProcess();  // as the tests are run: no session of the user's is reached
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete shared;  // stops Chromium, the X server and the private session by their ids
  delete longChat;
  delete firefox;
  return 0;
}
