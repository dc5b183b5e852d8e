#include "watcher/stream_input.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace voxtrail {

Input::Input(const ReadBytes& read, size_t size)
    : read_(read), chunk_(std::max(size, BracketScan::block)), capacity_(chunk_) {
  bytes_.reset(static_cast<char*>(std::malloc(capacity_ + simdjson::SIMDJSON_PADDING)));
  if (!bytes_) throw std::bad_alloc();
  std::memset(bytes_.get(), 0, simdjson::SIMDJSON_PADDING);
}

bool Input::fill() {
  if (done_) return false;
  if (mark_ > 0) {
    std::memmove(bytes_.get(), bytes_.get() + mark_, end_ - mark_);
    at_ -= mark_;
    end_ -= mark_;
    mark_ = 0;
  }
  if (end_ == capacity_) {
    char* larger = static_cast<char*>(std::realloc(bytes_.get(), 2 * capacity_ + simdjson::SIMDJSON_PADDING));
    if (!larger) throw std::bad_alloc();
    (void)bytes_.release();
    bytes_.reset(larger);
    capacity_ *= 2;
  }
  const std::optional<size_t> got = read_(bytes_.get() + end_, std::min(chunk_, capacity_ - end_));
  if (!got) failed_ = true;
  if (!got || *got == 0) {
    done_ = true;
    return false;
  }
  end_ += *got;
  // The padding after the last byte is read by the parser: never left unset.
  std::memset(bytes_.get() + end_, 0, simdjson::SIMDJSON_PADDING);
  return true;
}

}  // namespace voxtrail
