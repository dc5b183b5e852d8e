#pragma once
// The page's own style and script, built into the program from page.css and page.js.

#include <string_view>

namespace voxtrail::viewer {

extern const std::string_view pageStyle;
extern const std::string_view pageScript;

}  // namespace voxtrail::viewer
