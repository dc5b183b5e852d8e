#pragma once
// The page's own style and script, built into the program from report.css and report.js.

#include <string_view>

namespace voxtrail::review {

extern const std::string_view reportStyle;
extern const std::string_view reportScript;

}  // namespace voxtrail::review
