// Held output: everything written comes out on release, each stream's bytes to its own
// target and the order across streams kept, also when it is far more than is kept in
// memory; nothing comes out before.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "watcher/held_output.h"

namespace voxtrail {
namespace {

// A stream in memory and what it received.
class Sink {
 public:
  Sink() : file_(open_memstream(&text_, &size_)) {}
  ~Sink() {
    std::fclose(file_);
    std::free(text_);
  }
  std::FILE* file() const { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

// Line `i` as stream `which` gets it; some lines are long, so pieces pass the memory limit.
std::string line(size_t which, size_t i) {
  std::string text = "stream " + std::to_string(which) + " line " + std::to_string(i);
  if (i % 97 == 0) text.append(70000, static_cast<char>('a' + which));
  return text + "\n";
}

TEST(HeldOutput, ReleasesEveryStreamInOrderAlsoBeyondTheMemoryPart) {
  for (const size_t lines : {size_t{10}, size_t{3000}}) {
    HeldOutput held;
    std::string want[HeldOutput::streams], all;
    for (size_t i = 0; i < lines; ++i) {
      const size_t which = (i * 7 + i / 3) % HeldOutput::streams;
      const std::string text = line(which, i);
      ASSERT_NE(held.stream(which), nullptr);
      std::fputs(text.c_str(), held.stream(which));
      want[which] += text;
      all += text;
    }
    Sink first, second;
    // Nothing reaches a target before the release.
    EXPECT_EQ(first.text(), "");
    held.release({first.file(), nullptr, second.file()});
    EXPECT_EQ(first.text(), want[0]) << lines;
    EXPECT_EQ(second.text(), want[2]) << lines;
    if (lines > 10) {
      EXPECT_GT(all.size(), 2 * HeldOutput::inMemory);
    }
  }
}

TEST(HeldOutput, TheOrderAcrossStreamsIsTheOrderOfTheWrites) {
  HeldOutput held;
  std::string all;
  for (size_t i = 0; i < 3000; ++i) {
    const size_t which = i % 3 == 2 ? 2 : i % 2;
    const std::string text = line(which, i);
    std::fwrite(text.data(), 1, text.size(), held.stream(which));
    all += text;
  }
  Sink one;
  held.release({one.file(), one.file(), one.file()});
  EXPECT_EQ(one.text(), all);
}

}  // namespace
}  // namespace voxtrail
