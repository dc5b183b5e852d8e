#include "testing/live_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "testing/files.h"
#include "testing/process.h"

namespace testing_support {

LiveProgram::LiveProgram(const std::vector<std::string>& argv, const Environment& environment,
                         const std::filesystem::path& errorLog)
    : errorLog_(errorLog) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  int rc = 0;
  pid_ = spawnInGroup(argv, environment, Redirect::descriptor(in[0]), Redirect::descriptor(out[1]),
                      Redirect::toFile(errorLog), rc);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(in[1]);
    ::close(out[0]);
    return;
  }
  ::signal(SIGPIPE, SIG_IGN);
  input_ = in[1];
  output_ = out[0];
}

LiveProgram::~LiveProgram() {
  stop();
}

bool LiveProgram::readMore(std::chrono::milliseconds timeout) {
  if (output_ < 0) return false;
  pollfd fd{output_, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&fd, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char buffer[65536];
  const ssize_t n = ::read(output_, buffer, sizeof buffer);
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return true;
    ::close(output_);
    output_ = -1;
    return false;
  }
  pending_.append(buffer, static_cast<size_t>(n));
  for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
    lines_.push_back(pending_.substr(0, end));
    pending_.erase(0, end + 1);
  }
  return true;
}

std::optional<std::string> LiveProgram::nextLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (delivered_ >= lines_.size()) {
    if (output_ < 0) return std::nullopt;
    // At least one read, also with no time left: what has arrived is there to take.
    const auto left = std::max(
        std::chrono::milliseconds(0),
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!readMore(left) && std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
  return lines_[delivered_++];
}

void LiveProgram::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

std::optional<int> LiveProgram::reap(bool block) {
  if (pid_ <= 0 || status_) return status_;
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == pid_) status_ = exitStatus(status);
  return status_;
}

std::optional<int> LiveProgram::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (output_ < 0 || !readMore(std::chrono::milliseconds(10)))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  while (readMore(std::chrono::milliseconds(0))) {
  }
  return status_;
}

std::string LiveProgram::errorOutput() const {
  return readFile(errorLog_);
}

void LiveProgram::stop() {
  closeInput();
  if (pid_ > 0 && !reap(false)) {
    ::kill(-pid_, SIGTERM);
    if (!wait(std::chrono::seconds(2))) {
      ::kill(-pid_, SIGKILL);
      reap(true);
    }
  }
  if (pid_ > 0) ::kill(-pid_, SIGKILL);  // whatever the group left behind
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

}  // namespace testing_support
