#pragma once
// A long-running program started by a test, talked to while it runs: its standard input stays
// open until the test closes it, its standard output is read line by line as it comes, and
// its standard error goes to a log file. It runs in a process group of its own, which is
// stopped by its id when the object goes.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/environment.h"

namespace testing_support {

class LiveProgram {
 public:
  LiveProgram(const std::vector<std::string>& argv, const Environment& environment,
              const std::filesystem::path& errorLog);
  ~LiveProgram();
  LiveProgram(const LiveProgram&) = delete;
  LiveProgram& operator=(const LiveProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next whole line of standard output (without its line feed), waiting up to `timeout`;
  // absent when none came in time or the output ended.
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout);
  // Every line read so far, in order.
  const std::vector<std::string>& lines() const { return lines_; }
  void closeInput();
  // Waits up to `timeout` for the program to end, reading what it still writes; its exit
  // status (128 + signal when killed), or absent when it still runs.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  std::string errorOutput() const;
  void stop();

 private:
  bool readMore(std::chrono::milliseconds timeout);
  std::optional<int> reap(bool block);

  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  size_t delivered_ = 0;
  std::optional<int> status_;
  std::filesystem::path errorLog_;
};

}  // namespace testing_support
