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

// Whether a text has the form of a participant name. A count before a word that is no name
// ("5 others", the overflow tile of a large call) is no name either.
//
// The candidate test of tile finding adds two rules that need the node, in every strategy:
// - A glyph is never a name. Icon fonts draw a glyph from its ligature name written as text
//   ("mic_off", "more_vert", "search"); what marks one is both the classes of the node or an
//   ancestor, an icon-font class ("google-symbols", "material-icons", ...) together with
//   "notranslate", and the text's ligature form (lower-case ASCII letters, digits and "_").
//   Neither alone would do: a person may be called "Mic", or write their name in lower case
//   in a name span that carries "notranslate" too, and such names stay names; only a
//   ligature-shaped text inside an icon-font element is taken for a glyph.
// - A self marker standing alone, "(You)" beside the user's name in a people list, is no
//   name; it makes the name next to it the user's own wherever that name appears.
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
