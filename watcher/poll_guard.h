#pragma once
// The memory guard of the replay: which polls are too sparse to decode.
//
// Decoding makes a Node of a few hundred bytes from every node object, so a poll of
// nearly empty objects ("{}," is three bytes) would take a hundred times its size. Every
// object a recording holds is far larger (a recorded node writes at least its ref and its
// role), so a poll with less than this many bytes per object, beyond a number of objects
// whose decoding costs little whatever their size, is not taken as one; decoding a poll
// then stays within about twenty times the poll's size. A document with such a poll is no
// snapshot, for the streaming replay and the plain one alike.

#include <cstddef>

#include <simdjson.h>

namespace voxtrail {

inline constexpr size_t minimumBytesPerObject = 16;
inline constexpr size_t objectsAnyway = 1024;

// Whether a poll of `objects` objects is dense enough to decode. `bytes` is the poll's length
// as the document writes it, from its '{' to its '}'.
inline bool denseEnough(size_t objects, size_t bytes) {
  return objects <= objectsAnyway + bytes / minimumBytesPerObject;
}

// The number of objects in `root`, itself included.
size_t objectsIn(simdjson::dom::element root);

}  // namespace voxtrail
