#pragma once
// Small call pages built by hand, and a detector whose events and notes are captured.

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture/node.h"
#include "detection/detector.h"
#include "shared/log.h"
#include "shared/settings.h"

namespace voxtrail::test {

inline std::unique_ptr<Node> makeNode(int64_t ref, std::string role, std::optional<Rect> frame = std::nullopt,
                                      std::vector<std::string> classes = {}) {
  auto node = std::make_unique<Node>();
  node->ref = ref;
  node->role = std::move(role);
  node->frame = frame;
  node->classes = std::move(classes);
  return node;
}

// What a page shows; its score is url 1 + leave 2 + controls 1 + tiles 1.
struct PageShape {
  bool url = true;
  std::string code = "abc-defg-hij";
  bool leave = true;
  bool controls = false;
  std::vector<std::string> names = {};  // a name written "Me (You)" makes the user's own tile
};

// A page whose participant tiles are 300 by 200 boxes with the name near the bottom and
// a small dot that tests move to make the tile change. Tile i's box has ref 100 + 10 i
// (the dot 101 + 10 i, the name 102 + 10 i).
struct Page {
  std::shared_ptr<Node> root;
  std::map<int64_t, Node*> byRef;

  explicit Page(const PageShape& shape) : root(makeNode(1, "AXWebArea", Rect{0, 0, 1600, 1000})) {
    if (shape.url) root->url = "https://meet.google.com/" + shape.code;
    for (size_t i = 0; i < shape.names.size(); ++i) {
      const double x = 10 + 320.0 * static_cast<double>(i);
      const int64_t ref = 100 + 10 * static_cast<int64_t>(i);
      auto tile = makeNode(ref, "AXGroup", Rect{x, 10, 300, 200});
      tile->appendChild(makeNode(ref + 1, "AXGroup", Rect{x + 5, 15, 10, 10}, {"dot"}));
      auto& name = tile->appendChild(makeNode(ref + 2, "AXStaticText", Rect{x + 10, 180, 120, 20}));
      name.value = shape.names[i];
      root->appendChild(std::move(tile));
    }
    if (shape.leave) {
      auto& leave = root->appendChild(makeNode(2, "AXButton"));
      leave.desc = "Leave call";
    }
    if (shape.controls) {
      auto& bar = root->appendChild(makeNode(3, "AXGroup"));
      bar.title = "Call controls";
    }
    for (const Node* node : root->all()) byRef[node->ref] = const_cast<Node*>(node);
  }

  Node& tile(size_t i) { return *byRef.at(100 + 10 * static_cast<int64_t>(i)); }
  // Moves tile i's dot by one point, which changes the tile's signature.
  void nudge(size_t i) { byRef.at(101 + 10 * static_cast<int64_t>(i))->frame->x += 1; }

  Lookup lookup() const {
    return [this](int64_t ref) -> const Node* {
      auto found = byRef.find(ref);
      return found == byRef.end() ? nullptr : found->second;
    };
  }
  Area area(std::string app = "Chrome") const { return Area{std::move(app), root}; }
};

// Everything written to one FILE*, read line by line as it grows.
class Lines {
 public:
  Lines() : file_(std::tmpfile()) {}
  ~Lines() { std::fclose(file_); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  std::FILE* file() const { return file_; }

  // The lines written since the last call.
  std::vector<std::string> take() {
    std::fflush(file_);
    std::fseek(file_, 0, SEEK_END);
    const long end = std::ftell(file_);
    std::string text(static_cast<size_t>(end - read_), '\0');
    std::fseek(file_, read_, SEEK_SET);
    const size_t got = std::fread(text.data(), 1, text.size(), file_);
    text.resize(got);
    read_ = end;
    std::fseek(file_, 0, SEEK_END);  // the writers go on at the end
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(text.substr(start, nl - start));
    }
    return lines;
  }

 private:
  std::FILE* file_;
  long read_ = 0;
};

// A detector with its event lines and debug notes captured.
struct Watched {
  Settings settings;
  Lines eventLines;
  Lines noteLines;
  Log log{std::nullopt, true, noteLines.file()};
  Detector detector{settings, log, eventLines.file()};

  // The events written since the last call, parsed.
  std::vector<nlohmann::json> events() {
    std::vector<nlohmann::json> parsed;
    for (const std::string& line : eventLines.take()) parsed.push_back(nlohmann::json::parse(line));
    return parsed;
  }
  // The notes written since the last call, as "kind: text [names]" without the time stamp.
  std::vector<std::string> notes() {
    std::vector<std::string> texts;
    for (const std::string& line : noteLines.take()) {
      texts.push_back(line.size() > 24 ? line.substr(24) : line);
    }
    return texts;
  }
  // The notes of one kind written since the last call of notes().
  std::vector<std::string> notes(const std::string& kind) {
    std::vector<std::string> found;
    for (const std::string& note : notes()) {
      if (note.rfind(kind + ": ", 0) == 0) found.push_back(note.substr(kind.size() + 2));
    }
    return found;
  }
  void drain() {
    events();
    notes();
  }
};

inline nlohmann::json meet(bool open, std::vector<std::string> names) {
  return {{"type", "meet"}, {"open", open}, {"names", names}};
}
inline nlohmann::json view(bool hidden, int64_t at) {
  return {{"type", "view"}, {"hidden", hidden}, {"at", at}};
}
inline nlohmann::json speaker(std::optional<std::string> name, int64_t at) {
  nlohmann::json event = {{"type", "speaker"}, {"name", nullptr}, {"at", at}};
  if (name) event["name"] = *name;
  return event;
}

}  // namespace voxtrail::test
