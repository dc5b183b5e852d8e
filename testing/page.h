#pragma once
// Node trees for tests, written as nested calls that read like the page they describe:
//
//   Page page = build(web("https://meet.google.com/abc-defg-hij", {0, 0, 1280, 800}, {
//       group({0, 0, 1280, 700}, {tile("Alice", {0, 0, 640, 350}), tile("Bob", {640, 0, 640, 350})}),
//       group({0, 720, 1280, 80}, buttonRow({"Mic", "Camera", "Hand", "More", "Leave call"}, 400, 740)),
//   }));
//
// Elements are plain values (`El`), changed with chained setters (`text("Alice").tag("a")`); `build`
// turns them into a Node tree and numbers every node in document order, so refs are unique and
// predictable. Tags name nodes for the test: `page["a"]`, `page.ref("a")`.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "capture/node.h"

namespace testing_support {

using voxtrail::Node;
using voxtrail::Rect;

struct El {
  std::string role;
  std::string subrole, domId, title, value, desc, url;
  std::vector<std::string> classes;
  std::optional<Rect> frame;
  std::vector<El> children;
  std::string tagName;  // the test's name for the node; not part of the node

#define TESTING_SUPPORT_SETTER(name, field, Type) \
  El name(Type v) const& {                        \
    return El(*this).name(v);                     \
  }                                               \
  El name(Type v)&& {                             \
    field = std::move(v);                         \
    return std::move(*this);                      \
  }
  TESTING_SUPPORT_SETTER(withRole, role, std::string)
  TESTING_SUPPORT_SETTER(withSubrole, subrole, std::string)
  TESTING_SUPPORT_SETTER(withDomId, domId, std::string)
  TESTING_SUPPORT_SETTER(withTitle, title, std::string)
  TESTING_SUPPORT_SETTER(withValue, value, std::string)
  TESTING_SUPPORT_SETTER(withDesc, desc, std::string)
  TESTING_SUPPORT_SETTER(withUrl, url, std::string)
  TESTING_SUPPORT_SETTER(withClasses, classes, std::vector<std::string>)
  TESTING_SUPPORT_SETTER(at, frame, Rect)
  TESTING_SUPPORT_SETTER(tag, tagName, std::string)
#undef TESTING_SUPPORT_SETTER

  El withoutFrame() const& {
    return El(*this).withoutFrame();
  }
  El withoutFrame() && {
    frame.reset();
    return std::move(*this);
  }

  El with(std::vector<El> more) const& {
    return El(*this).with(std::move(more));
  }
  El with(std::vector<El> more) && {
    for (El& e : more) children.push_back(std::move(e));
    return std::move(*this);
  }
};

inline El element(std::string role, std::vector<El> children = {}) {
  El e;
  e.role = std::move(role);
  e.children = std::move(children);
  return e;
}
inline El element(std::string role, Rect frame, std::vector<El> children = {}) {
  return element(std::move(role), std::move(children)).at(frame);
}

// The page itself: a web area with its address.
inline El web(std::string url, std::optional<Rect> frame, std::vector<El> children) {
  El page = element("AXWebArea", std::move(children)).withUrl(std::move(url));
  page.frame = frame;
  return page;
}
inline El group(std::vector<El> children) {
  return element("AXGroup", std::move(children));
}
inline El group(Rect frame, std::vector<El> children) {
  return element("AXGroup", frame, std::move(children));
}
inline El toolbar(Rect frame, std::vector<El> children) {
  return element("AXToolbar", frame, std::move(children));
}
// A static text; its words are its value, as the browsers give them.
inline El text(std::string words) {
  return element("AXStaticText").withValue(std::move(words));
}
inline El text(std::string words, Rect frame) {
  return text(std::move(words)).at(frame);
}
inline El button(std::string title) {
  return element("AXButton").withTitle(std::move(title));
}
inline El button(std::string title, Rect frame) {
  return button(std::move(title)).at(frame);
}
inline El image(Rect frame) {
  return element("AXImage", frame);
}

// A participant tile: a box holding a video picture and, near its bottom edge, the name (20
// points high, in its lower half), then any further children. Tagged "tile:NAME" and "name:NAME".
inline El tile(const std::string& name, Rect box, std::vector<El> more = {}) {
  const Rect label{box.x + 12, box.y + box.height - 32, std::min(160.0, box.width - 24), 20};
  return group(box, {image(box), text(name, label).tag("name:" + name)})
      .with(std::move(more))
      .tag("tile:" + name);
}

// Square buttons side by side: the first at (x, y), each next one `step` points further right.
inline std::vector<El> buttonRow(const std::vector<std::string>& titles, double x, double y, double step = 50,
                                 double size = 40) {
  std::vector<El> row;
  for (const std::string& t : titles) {
    row.push_back(button(t, {x, y, size, size}));
    x += step;
  }
  return row;
}

// A whole call page of 1280 by 800 points: a grid of tiles, one per name, and a bottom bar of
// five buttons that ends with "Leave call". Tags: "grid", "bar", and those of `tile`.
inline El callPage(const std::vector<std::string>& names,
                   std::string url = "https://meet.google.com/abc-defg-hij") {
  std::vector<El> tiles;
  for (size_t i = 0; i < names.size(); ++i) {
    const double x = static_cast<double>(i % 3) * 420, y = static_cast<double>(i / 3) * 240;
    tiles.push_back(tile(names[i], {x, y, 400, 225}));
  }
  return web(std::move(url), Rect{0, 0, 1280, 800},
             {group(Rect{0, 0, 1280, 700}, std::move(tiles)).tag("grid"),
              group(Rect{0, 720, 1280, 80}, buttonRow({"Turn off microphone", "Turn off camera", "Raise hand",
                                                       "More options", "Leave call"},
                                                      400, 740))
                  .tag("bar")});
}

class Page;
inline Page build(const El& top, int64_t firstRef = 1);

// A built tree, with the tagged nodes.
class Page {
 public:
  std::shared_ptr<Node> root;
  int64_t lastRef = 0;  // the highest ref given

  const Node& operator[](std::string_view tag) const {
    const auto it = tags_.find(tag);
    if (it == tags_.end()) throw std::out_of_range("no node tagged " + std::string(tag));
    return *it->second;
  }
  const Node* find(std::string_view tag) const {
    const auto it = tags_.find(tag);
    return it == tags_.end() ? nullptr : it->second;
  }
  int64_t ref(std::string_view tag) const { return (*this)[tag].ref; }
  std::vector<const Node*> nodes() const { return root->all(); }

 private:
  friend Page build(const El& top, int64_t firstRef);
  std::map<std::string, const Node*, std::less<>> tags_;
};

namespace page_detail {
inline std::unique_ptr<Node> make(const El& e, int64_t& next,
                                  std::map<std::string, const Node*, std::less<>>& tags) {
  auto node = std::make_unique<Node>();
  node->ref = next++;
  node->role = e.role;
  node->subrole = e.subrole;
  node->classes = e.classes;
  node->domId = e.domId;
  node->title = e.title;
  node->value = e.value;
  node->desc = e.desc;
  node->url = e.url;
  node->frame = e.frame;
  if (!e.tagName.empty()) {
    if (!tags.emplace(e.tagName, node.get()).second)
      throw std::invalid_argument("tag used twice: " + e.tagName);
  }
  for (const El& child : e.children) node->appendChild(make(child, next, tags));
  return node;
}
}  // namespace page_detail

// Builds the tree; refs run from `firstRef` up in document order (give a later page
// `previous.lastRef + 1` to keep refs unique across pages).
inline Page build(const El& top, int64_t firstRef) {
  Page page;
  int64_t next = firstRef;
  page.root = page_detail::make(top, next, page.tags_);
  page.lastRef = next - 1;
  return page;
}

}  // namespace testing_support
