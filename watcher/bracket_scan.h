#pragma once
// The structural scan that finds where an object or array of a JSON text ends, 64 bytes
// at a time, following strings, escapes and nesting, so that a document can be cut into
// its values without being parsed. It judges nothing else: a value it cuts out still
// has to be parsed.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace voxtrail {

class BracketScan {
 public:
  static constexpr size_t block = 64;

  // Goes on over the next whole blocks of the value, which starts with its opening
  // bracket: `size` is a multiple of `block`, and the text may come in any number of
  // calls. Gives how many of these bytes the value still takes, its closing bracket
  // included, or absent when it goes on past them.
  std::optional<size_t> feed(const char* text, size_t size);

  // The '{' met outside strings, up to the value's end once it is found: the number of
  // objects in the value when it is valid JSON.
  size_t objects() const { return objects_; }

  // The masks of one block, one bit per byte: quotes, backslashes, opening brackets,
  // closing brackets and opening braces. Public so that the vector and the plain way
  // of computing them can be held against each other.
  struct Masks {
    uint64_t quote = 0, backslash = 0, open = 0, close = 0, brace = 0;
  };
  static Masks masks(const char* block);
  static Masks plainMasks(const char* block);

 private:
  uint64_t inString_ = 0;  // all ones when the previous block ended inside a string
  uint64_t escaped_ = 0;   // 1 when the previous block ended on an escaping backslash
  size_t depth_ = 0;
  size_t objects_ = 0;
};

}  // namespace voxtrail
