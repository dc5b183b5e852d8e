#include "watcher/held_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace voxtrail {
namespace {

// Writes all of `size` bytes to a descriptor; false when it could not.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

// Hands the held pieces, met in any number of runs of bytes, to their streams.
class Pieces {
 public:
  explicit Pieces(const std::array<std::FILE*, HeldOutput::streams>& to) : to_(to) {}

  void take(const char* data, size_t size) {
    while (size > 0) {
      if (head_ < 5) {
        header_[head_++] = static_cast<unsigned char>(*data++);
        --size;
        if (head_ == 5) {
          left_ = uint32_t{header_[1]} | uint32_t{header_[2]} << 8 | uint32_t{header_[3]} << 16 |
                  uint32_t{header_[4]} << 24;
          if (left_ == 0) head_ = 0;
        }
        continue;
      }
      const size_t part = std::min<size_t>(size, left_);
      std::FILE* out = header_[0] < to_.size() ? to_[header_[0]] : nullptr;
      if (out) std::fwrite(data, 1, part, out);
      data += part;
      size -= part;
      left_ -= static_cast<uint32_t>(part);
      if (left_ == 0) {
        if (out) std::fflush(out);
        head_ = 0;
      }
    }
  }

 private:
  const std::array<std::FILE*, HeldOutput::streams>& to_;
  unsigned char header_[5] = {};
  size_t head_ = 0;
  uint32_t left_ = 0;
};

}  // namespace

HeldOutput::HeldOutput() {
  for (size_t which = 0; which < streams; ++which) {
    cookies_[which] = {this, which};
    files_[which] = fopencookie(&cookies_[which], "w", {nullptr, &HeldOutput::write, nullptr, nullptr});
    if (files_[which]) std::setvbuf(files_[which], nullptr, _IONBF, 0);
  }
}

HeldOutput::~HeldOutput() {
  for (std::FILE* file : files_) {
    if (file) std::fclose(file);
  }
  if (spill_) std::fclose(spill_);
}

ssize_t HeldOutput::write(void* cookie, const char* data, size_t size) {
  const auto* self = static_cast<Cookie*>(cookie);
  self->held->append(self->which, data, size);
  return static_cast<ssize_t>(size);
}

void HeldOutput::append(size_t which, const char* data, size_t size) {
  while (size > 0) {
    const auto part = static_cast<uint32_t>(std::min<size_t>(size, uint32_t{1} << 30));
    memory_.push_back(static_cast<char>(which));
    for (unsigned shift = 0; shift < 32; shift += 8)
      memory_.push_back(static_cast<char>((part >> shift) & 0xff));
    memory_.append(data, part);
    data += part;
    size -= part;
  }
  if (memory_.size() >= inMemory && !memoryOnly_) spill();
}

void HeldOutput::spill() {
  if (!spill_) spill_ = std::tmpfile();
  if (!spill_ || !writeAll(fileno(spill_), memory_.data(), memory_.size())) {
    // The file keeps what was written whole before; this and all that follows stays here.
    memoryOnly_ = true;
    return;
  }
  spilled_ += memory_.size();
  memory_.clear();
}

void HeldOutput::release(const std::array<std::FILE*, streams>& to) {
  Pieces pieces(to);
  if (spilled_ > 0 && ::lseek(fileno(spill_), 0, SEEK_SET) == 0) {
    std::vector<char> chunk(size_t{1} << 16);
    size_t left = spilled_;
    while (left > 0) {
      const ssize_t got = ::read(fileno(spill_), chunk.data(), std::min(left, chunk.size()));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      pieces.take(chunk.data(), static_cast<size_t>(got));
      left -= static_cast<size_t>(got);
    }
  }
  pieces.take(memory_.data(), memory_.size());
  memory_.clear();
  spilled_ = 0;
  if (spill_) {
    std::fclose(spill_);
    spill_ = nullptr;
  }
}

}  // namespace voxtrail
