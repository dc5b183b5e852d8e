#pragma once
// Output held back: streams whose writes are kept, in the order they were made across
// all of them, until they are released to the real streams or dropped. The first
// megabyte stays in memory, the rest goes to an unnamed temporary file, so holding the
// output of a long run costs no more memory than a short one.

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>

namespace voxtrail {

class HeldOutput {
 public:
  static constexpr size_t streams = 3;
  static constexpr size_t inMemory = size_t{1} << 20;

  HeldOutput();
  ~HeldOutput();
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  // The stream that holds what is written to it as stream `which`; unbuffered, so the
  // order across the streams is the order of the writes. Null when it cannot be made.
  std::FILE* stream(size_t which) const { return files_[which]; }

  // Writes everything held, in order, each piece to `to[which]` (left out where that is
  // null) with a flush after each, and empties the held output.
  void release(const std::array<std::FILE*, streams>& to);

 private:
  struct Cookie {
    HeldOutput* held;
    size_t which;
  };
  static ssize_t write(void* cookie, const char* data, size_t size);
  void append(size_t which, const char* data, size_t size);
  void spill();

  std::array<Cookie, streams> cookies_;
  std::array<std::FILE*, streams> files_{};
  // Pieces as one byte naming the stream, four bytes of length (little-endian), the bytes;
  // the first `spilled_` bytes of them are in the temporary file, the rest in `memory_`.
  std::string memory_;
  std::FILE* spill_ = nullptr;
  size_t spilled_ = 0;
  bool memoryOnly_ = false;  // the temporary file failed: everything from then on stays here
};

}  // namespace voxtrail
