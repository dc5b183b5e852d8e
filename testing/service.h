#pragma once
// A program started in the background for a test (a daemon, a client that records), stopped by
// its process group's id when the test lets go of it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/environment.h"

namespace testing_support {

// A program started in the background for a test, in a process group of its own, with its
// standard output and error in a log file. Stopping it (or destroying it) ends the group by
// its id and reaps the process.
class Service {
 public:
  Service() = default;
  // Starts `argv` (a program looked up on the environment's PATH); `input` is written to its
  // standard input, which is then closed (a daemon's password, say).
  static Service start(const std::vector<std::string>& argv, const Environment& environment,
                       const std::filesystem::path& log, const std::string& input = {});
  Service(Service&& other) noexcept;
  Service& operator=(Service&& other) noexcept;
  ~Service();

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // True while the process has not ended.
  bool running();
  // Its exit status once ended (128 + signal when killed), absent while it runs.
  std::optional<int> status();
  // Waits up to `timeout` for the process to end by itself; its status, or absent.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
  std::string log() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path log_;
};

}  // namespace testing_support
