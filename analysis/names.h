#pragma once
// Participant names: cleaning a raw tile text and judging texts as names.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "capture/node.h"

namespace voxtrail {

struct ParsedName {
  std::string name;
  bool isSelf = false;
  bool operator==(const ParsedName&) const = default;
};

// Collapses white space, drops a closing "(marker)" and tells whether it marks the user.
ParsedName parseName(std::string_view raw);

// Whether a text has the form of a participant name.
bool looksLikeName(std::string_view text);

// Whether the node is, or sits inside, a control, link, field, menu, heading, tab, slider or tooltip.
bool inNotNameRole(const Node& node);

// The lower-cased titles and descriptions of the controls in the bar (empty without a bar).
std::set<std::string, std::less<>> uiTexts(const Node* bar);

// Lower-cased names harvested from the labels of per-person controls.
std::set<std::string, std::less<>> namesInLabels(const std::vector<const Node*>& nodes);

// Compiles the person-label patterns; start-up calls it so that a fault shows before any output.
void compilePersonLabels();

}  // namespace voxtrail
