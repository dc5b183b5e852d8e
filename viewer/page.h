#pragma once
// The page the viewer writes: one self-contained HTML document that carries its data as
// JSON, its own style and script, and a policy that lets nothing else run or load.

#include <string>

#include <nlohmann/json.hpp>

namespace voxtrail::viewer {

// Puts into `html` the page titled `title` (escaped) that shows `data`.
void writePage(const nlohmann::json& data, const std::string& title, std::string& html);

}  // namespace voxtrail::viewer
