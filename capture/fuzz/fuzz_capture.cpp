// Capture and discovery over an accessibility service whose elements and values come from the
// input: any roles, texts (ill-formed UTF-8 included), numbers, geometry and child lists,
// with elements listed twice or under themselves.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "capture/discovery.h"
#include "capture/microphone.h"
#include "capture/text.h"
#include "platform/memory/processes.h"
#include "platform/memory/scripted_accessibility.h"
#include "shared/settings.h"

namespace {

using namespace voxtrail;

// The input's values: single bytes and numbers from its end, texts from its front.
struct Input {
  FuzzedDataProvider& data;
  uint8_t byte() { return data.ConsumeIntegral<uint8_t>(); }
  std::string text() { return data.ConsumeBytesAsString(byte() % 24); }
  // Any bit pattern, NaNs and infinities included.
  double number() {
    const uint64_t bits = data.ConsumeIntegral<uint64_t>();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
};

const char* const roles[] = {"AXWebArea",    "AXGroup", "AXRadioButton", "AXTab", "AXButton",
                             "AXStaticText", ""};

void check(bool ok) {
  if (!ok) std::abort();
}

void checkTree(const Node& root, int limit) {
  std::unordered_set<int64_t> refs;
  for (const Node* node : root.all()) {
    check(node->ref > 0 && refs.insert(node->ref).second);
    check(!node->role.empty());
    int depth = 0;
    for (const Node* up = node; up->parent(); up = up->parent()) ++depth;
    check(depth <= limit);
    for (const std::string* text : {&node->title, &node->value, &node->desc, &node->domId}) {
      check(repairedUtf8(*text) == *text);
      check(graphemeCount(*text) <= static_cast<size_t>(textLimit));
      check(trimmedWhiteSpace(*text) == *text);
    }
    check(repairedUtf8(node->subrole) == node->subrole && repairedUtf8(node->url) == node->url);
    if (node->frame)
      check(frame(node->frame->x, node->frame->y, node->frame->width, node->frame->height).has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  Input in{provider};
  platform::memory::ScriptedAccessibility service;
  const int count = 1 + in.byte() % 48;
  std::vector<int> ids;
  for (int i = 0; i < count; ++i) ids.push_back(service.memory.add());
  for (int id : ids) {
    const uint8_t shape = in.byte();
    const uint8_t roleByte = in.byte();
    if (roleByte < 200)
      service.set(id, "AXRole", std::string(roles[roleByte % 7]));
    else if (roleByte < 230)
      service.set(id, "AXRole", in.text());
    if (shape & 1) service.set(id, "AXTitle", in.text());
    if (shape & 2) service.set(id, "AXValue", in.number());
    if (shape & 4) service.set(id, "AXDescription", in.text());
    if (shape & 8) service.set(id, "AXPosition", platform::Point{in.number(), in.number()});
    if (shape & 16) service.set(id, "AXSize", platform::Size{in.number(), in.number()});
    if (shape & 32)
      service.set(id, "AXURL", platform::Url{in.text(), in.byte() & 1 ? "meet.google.com" : in.text()});
    if (shape & 64) service.set(id, "AXDOMClassList", platform::Texts{in.text(), in.text()});
    if (shape & 128) service.set(id, "AXSubrole", in.text());
    std::vector<int> children;
    for (int n = in.byte() % 5; n > 0; --n) children.push_back(ids[in.byte() % ids.size()]);
    if (!children.empty()) service.setChildren(id, children);
  }
  const int limit = in.byte() % (maxDepth + 1);

  Elements elements;
  platform::memory::MemoryApplications applications;
  platform::memory::MemoryPaths paths;
  platform::memory::MemoryAudio audio;
  const std::string executable = in.text() + ".app/" + in.text();
  paths.executables[1] = executable;
  audio.capturing = {1, 2};

  Reader reader(service, elements);
  std::shared_ptr<const Node> last(reader.capture(service.handle(ids[0]), limit));
  if (last) checkTree(*last, limit);
  // Looks after it that read its long lists in part (lists of a few items here), the page
  // changing between them: any followed elements, children lists rewritten.
  reader.setQuiet(Reader::Quiet{1 + in.byte() % 4u, 1 + in.byte() % 8u, in.byte() % 4u, 1 + in.byte() % 4u,
                                in.byte() % 4u});
  std::unordered_set<int64_t> follow;
  for (int n = in.byte() % 4; n > 0 && last; --n)
    follow.insert(last->all()[in.byte() % last->all().size()]->ref);
  std::unordered_map<int64_t, size_t> turns;
  for (int look = in.byte() % 4; look > 0 && last; --look) {
    for (int n = in.byte() % 3; n > 0; --n) {
      std::vector<int> children;
      for (int k = in.byte() % 6; k > 0; --k) children.push_back(ids[in.byte() % ids.size()]);
      service.setChildren(ids[in.byte() % ids.size()], children);
    }
    std::shared_ptr<const Node> next(
        reader.capturePage(service.handle(ids[0]), limit, last.get(), follow, turns));
    if (!next) break;
    checkTree(*next, limit);
    last = next;
  }

  const int app = service.memory.add();
  service.set(app, "AXWindows", platform::ElementList{service.handle(ids[0])});
  service.memory.setApplication(1, app);
  applications.byBundle[std::string(browsers[0])] = {{1, in.text()}};
  Discovery discovery(Sources{service, applications, paths, audio}, elements,
                      [](std::string_view address) { return std::optional<std::string>(address); });
  const Look look = discovery.look();
  for (const Area& area : look.areas) {
    check(area.tree->role == "AXWebArea");
    checkTree(*area.tree, maxDepth);
  }
  check(look.meetTabs.size() <= 1);
  discovery.callInFront(std::nullopt, look.meetTabs.empty() ? "" : look.meetTabs[0]);
  elements.forgetUnseen();

  for (const std::string& name : micApps(audio, paths, std::nullopt)) check(repairedUtf8(name) == name);
  if (std::optional<std::string> bundle = platform::bundlePath(executable)) {
    check(bundle->size() >= 4 && bundle->compare(bundle->size() - 4, 4, ".app") == 0);
  }
  // Cutting the system's bytes and repairing the cut is repairing the whole path and cutting it.
  const std::string repaired = repairedUtf8(executable.substr(0, executable.find('\0')));
  const size_t cut = repaired.find(".app/");
  check(appPath(paths, 1) ==
        (cut == std::string::npos ? std::nullopt : std::optional<std::string>(repaired.substr(0, cut + 4))));
  return 0;
}
