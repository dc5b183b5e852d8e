#pragma once
// The streaming replay's reading of a snapshot document: the outer object and its "polls"
// array are read by a structural scan that follows strings, escapes and nesting; every other
// value is parsed on its own once its end is found, so that the document is accepted exactly
// when a parse of the whole would accept it, while memory stays bounded by the largest value.

#include <functional>

#include <simdjson.h>

#include "watcher/stream_input.h"

namespace voxtrail {

// Called with each poll right after its parse; the poll is valid only during the call.
using PollHandler = std::function<void(simdjson::dom::object poll)>;

// Reads the document from `input` and hands each poll to `poll`. True when the whole document
// turned out to be a snapshot: an object with a "polls" array of objects, each within the
// memory guard (watcher/poll_guard.h), and nothing after it. Polls before the fault that
// shows it is none have been handed on already.
bool scanDocument(Input& input, const PollHandler& poll);

}  // namespace voxtrail
