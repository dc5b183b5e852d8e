// Recorded call pages, Chromium's and Firefox's in every state recorded, with a long chat
// beside the call: looks that read the chat in part, once the call's tiles are followed, give
// the report that reading the whole page gives, tile for tile, look after look.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <simdjson.h>

#include "analysis/report.h"
#include "capture/reader.h"
#include "platform/memory/scripted_accessibility.h"
#include "shared/settings.h"
#include "testing/files.h"
#include "watcher/snapshot.h"

namespace voxtrail {
namespace {

using platform::memory::ScriptedAccessibility;

// The first page of the first and of the last poll of every recording.
std::vector<std::pair<std::string, std::unique_ptr<Node>>> recordedPages() {
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> pages;
  for (const char* folder : {"analysis/tests/data/meet", "watcher/tests/live_e2e_data"}) {
    for (const auto& file : std::filesystem::directory_iterator(testing_support::sourceFile(folder))) {
      if (file.path().extension() != ".snapshot") continue;
      simdjson::dom::parser parser;
      simdjson::dom::element document;
      if (parser.load(file.path().string()).get(document)) {
        ADD_FAILURE() << "cannot read " << file.path();
        continue;
      }
      simdjson::dom::array polls = document["polls"].get_array();
      size_t count = 0;
      for (simdjson::dom::element poll : polls) {
        (void)poll;
        ++count;
      }
      size_t at = 0;
      for (simdjson::dom::element poll : polls) {
        if (at == 0 || at + 1 == count)
          for (simdjson::dom::element area : poll["areas"].get_array()) {
            pages.emplace_back(file.path().filename().string() + " poll " + std::to_string(at),
                               decode(area["tree"]));
            break;
          }
        ++at;
      }
    }
  }
  return pages;
}

// The elements of a node tree in the in-memory service; the root's number.
int build(ScriptedAccessibility& service, const Node& node) {
  std::vector<int> children;
  for (const auto& child : node.children()) children.push_back(build(service, *child));
  const int id = service.element(node.role, children);
  if (!node.subrole.empty()) service.set(id, "AXSubrole", node.subrole);
  if (!node.classes.empty()) service.set(id, "AXDOMClassList", node.classes);
  for (const auto& [name, text] :
       {std::pair{"AXDOMIdentifier", &node.domId}, std::pair{"AXTitle", &node.title},
        std::pair{"AXValue", &node.value}, std::pair{"AXDescription", &node.desc}})
    if (!text->empty()) service.set(id, name, *text);
  if (node.frame) {
    service.set(id, "AXPosition", platform::Point{node.frame->x, node.frame->y});
    service.set(id, "AXSize", platform::Size{node.frame->width, node.frame->height});
  }
  if (!node.url.empty()) service.set(id, "AXURL", platform::Url{node.url, "meet.google.com"});
  return id;
}

// A chat of `count` messages in a panel at the right of the page, as a child of `page`.
void addChat(ScriptedAccessibility& service, int page, const Node& root, int count) {
  const double right = root.frame ? root.frame->maxX() : 1280;
  std::vector<int> messages;
  for (int m = 0; m < count; ++m) {
    std::vector<int> lines;
    for (const std::string& text :
         {std::string("10:") + std::to_string(10 + m % 50), std::string("Thanks, that is helpful.")}) {
      const int line = service.element("AXStaticText");
      service.set(line, "AXValue", text);
      service.set(line, "AXPosition",
                  platform::Point{right - 290, 100.0 + m * 40 + static_cast<double>(lines.size()) * 20});
      service.set(line, "AXSize", platform::Size{200, 18});
      lines.push_back(line);
    }
    const int message = service.element("AXGroup", lines);
    service.set(message, "AXDOMClassList", platform::Texts{"GDhqjd", m % 2 ? "Ss4fHf" : "oIy2qc"});
    service.set(message, "AXPosition", platform::Point{right - 300, 100.0 + m * 40});
    service.set(message, "AXSize", platform::Size{300, 40});
    messages.push_back(message);
  }
  const int list = service.element("AXList", messages);
  const int panel = service.element("AXGroup", {list});
  service.set(panel, "AXDescription", std::string("In-call messages"));
  const std::optional<platform::Value> kids = service.read(service.handle(page), "AXChildren");
  std::vector<int> children;
  if (const auto* shown = kids ? std::get_if<platform::ElementList>(&*kids) : nullptr)
    for (const platform::Element& child : *shown)
      children.push_back(platform::memory::MemoryAccessibility::id(child));
  children.push_back(panel);
  service.setChildren(page, children);
}

void expectSameReport(const Report& whole, const Report& part, const std::string& what) {
  EXPECT_EQ(part.code, whole.code) << what;
  EXPECT_EQ(part.score, whole.score) << what;
  EXPECT_EQ(part.signals, whole.signals) << what;
  EXPECT_EQ(part.strategy, whole.strategy) << what;
  EXPECT_EQ(part.counts, whole.counts) << what;
  EXPECT_EQ(part.tiles, whole.tiles) << what;
}

TEST(PageReadingTest, RecordedPagesBesideALongChatAreAnalysedAsWhenReadWhole) {
  const auto pages = recordedPages();
  ASSERT_GE(pages.size(), 10u);
  size_t calls = 0;
  for (const auto& [what, recorded] : pages) {
    ScriptedAccessibility service;
    const int page = build(service, *recorded);
    addChat(service, page, *recorded, 1000);
    Elements elements;
    Reader reader(service, elements);
    std::shared_ptr<const Node> last(reader.capture(service.handle(page), maxDepth));
    ASSERT_TRUE(last) << what;
    const Report whole = analyse(*last, Settings{});
    std::unordered_set<int64_t> follow;
    for (const Tile& tile : whole.tiles) follow.insert(tile.refs.begin(), tile.refs.end());
    if (follow.empty()) continue;  // no call: nothing is followed, every look reads it whole
    ++calls;
    std::unordered_map<int64_t, size_t> turns;
    for (int look = 0; look < 3; ++look) {
      const int reads = service.batchReads;
      std::shared_ptr<const Node> part(
          reader.capturePage(service.handle(page), maxDepth, last.get(), follow, turns));
      ASSERT_TRUE(part) << what;
      EXPECT_LT(service.batchReads - reads, 1000) << what << ": the chat was read whole";
      expectSameReport(whole, analyse(*part, Settings{}), what + ", look " + std::to_string(look));
      last = part;
    }
  }
  EXPECT_GE(calls, 10u);
}

}  // namespace
}  // namespace voxtrail
