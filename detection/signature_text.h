#pragma once
// The signature writer used inside the detector: appends to a text the caller owns, so
// that one tile of several nodes is described in one growing text.

#include <optional>
#include <string>

#include "capture/node.h"
#include "detection/detector.h"

namespace voxtrail {

void appendSignature(std::string& out, const Node& node, std::optional<Point> origin, int depth);

}  // namespace voxtrail
