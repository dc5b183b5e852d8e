#include "testing/service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "testing/files.h"
#include "testing/process.h"
#include "testing/wait_until.h"

namespace testing_support {

namespace fs = std::filesystem;

Service Service::start(const std::vector<std::string>& argv, const Environment& environment,
                       const fs::path& log, const std::string& input) {
  becomeSubreaper();
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  Service service;
  service.log_ = log;
  int rc = 0;
  service.pid_ = spawnInGroup(argv, environment, Redirect::descriptor(in[0]), Redirect::toFile(log),
                              Redirect::toOutput(), rc);
  ::close(in[0]);
  if (rc != 0) {
    ::close(in[1]);
    service.pid_ = -1;
    std::ofstream(log, std::ios::app) << "cannot start " << argv[0] << ": " << std::strerror(rc) << "\n";
    return service;
  }
  ::signal(SIGPIPE, SIG_IGN);  // a service that does not read its input must not end the test
  for (size_t written = 0; written < input.size();) {
    const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(in[1]);
  return service;
}

Service::Service(Service&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_), log_(std::move(other.log_)) {}

Service& Service::operator=(Service&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    log_ = std::move(other.log_);
  }
  return *this;
}

Service::~Service() {
  stop();
}

std::optional<int> Service::status() {
  if (pid_ <= 0 || status_) return status_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = exitStatus(status);
  return status_;
}

bool Service::running() {
  return pid_ > 0 && !status();
}

std::optional<int> Service::wait(std::chrono::milliseconds timeout) {
  waitUntil([&] { return !running(); }, timeout, std::chrono::milliseconds(10));
  return status();
}

void Service::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  if (running()) {
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    if (!wait(grace)) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = exitStatus(status);
    }
  }
  // What the group left behind (its own children) goes with it, and is reaped: as the
  // subreaper this process inherits them.
  ::kill(-pid_, SIGKILL);
  const pid_t group = pid_;
  waitUntil(
      [group] {
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(-group, &status, WNOHANG)) > 0) {
        }
        return reaped < 0 || ::kill(-group, 0) != 0;  // no child of the group is left
      },
      std::chrono::seconds(2), std::chrono::milliseconds(5));
  pid_ = -1;
}

std::string Service::log() const {
  return readFile(log_);
}

}  // namespace testing_support
