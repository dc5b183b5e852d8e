#include "testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testing_support {
namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Environment environment = options.environment ? *options.environment : Environment::isolated();
  for (const auto& e : options.env) environment.set(e);
  std::vector<std::string> envStore = environment.entries();
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }

  RunResult result;
  int inFd = in[1], outFd = out[0], errFd = err[0];
  ::signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  const bool closeWhenWritten = options.closeInput && !options.closeInputAfter;
  if (options.input.empty() && closeWhenWritten) closeFd(inFd);
  const auto started = std::chrono::steady_clock::now();
  auto deadline = started + options.timeout;
  char buffer[65536];
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    bool wantWrite = inFd >= 0 && written < options.input.size();
    if (wantWrite) fds[n++] = {inFd, POLLOUT, 0};
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    if (options.closeInputAfter && inFd >= 0) {
      const auto untilClose = std::chrono::duration_cast<std::chrono::milliseconds>(
          started + *options.closeInputAfter - std::chrono::steady_clock::now());
      if (untilClose.count() <= 0) {
        closeFd(inFd);
        continue;
      }
      left = std::min(left, untilClose);
    }
    if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = ::write(inFd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == options.input.size()) {
          if (closeWhenWritten || w < 0) closeFd(inFd);
        }
        continue;
      }
      ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
      if (r > 0) {
        (fds[i].fd == outFd ? result.out : result.err).append(buffer, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        closeFd(fds[i].fd == outFd ? outFd : errFd);
      }
    }
  }
  closeFd(inFd);
  closeFd(outFd);
  closeFd(errFd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = exitStatus(status);
  return result;
}

std::string program(const std::string& name) {
  return envOr("KAVRI_BIN", KAVRI_BIN_DIR) + "/" + name;
}

std::optional<std::filesystem::path> findOnPath(const std::string& program, const std::string& folders) {
  if (program.find('/') != std::string::npos) return std::filesystem::path(program);
  size_t start = 0;
  while (start <= folders.size()) {
    const size_t colon = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate =
        std::filesystem::path(folders.substr(start, colon - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return std::nullopt;
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  return findOnPath(program, path ? path : "/usr/bin:/bin").has_value();
}

pid_t spawnInGroup(const std::vector<std::string>& argv, const Environment& environment, const Redirect& in,
                   const Redirect& out, const Redirect& err, int& error, const std::vector<int>& passed) {
  // Copies above every place they go to, so that placing one cannot close another.
  std::vector<int> copies;
  for (int fd : passed) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (copy < 0) {
      error = errno;
      for (int made : copies) ::close(made);
      return -1;
    }
    copies.push_back(copy);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int target = 0;
  for (const Redirect* stream : {&in, &out, &err}) {
    if (stream->fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stream->fd, target);
    } else if (!stream->file.empty()) {
      const int flags = target == 0 ? O_RDONLY : O_WRONLY | O_CREAT | (stream->truncate ? O_TRUNC : O_APPEND);
      posix_spawn_file_actions_addopen(&actions, target, stream->file.c_str(), flags, 0600);
    } else if (stream->asOutput) {
      posix_spawn_file_actions_adddup2(&actions, 1, target);
    }
    ++target;
  }
  for (int copy : copies) posix_spawn_file_actions_adddup2(&actions, copy, target++);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> entries = environment.entries();
  std::vector<char*> envp;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Looked up on the test environment's PATH, not the inherited one.
  const std::string program =
      findOnPath(argv.at(0), environment.get("PATH").value_or("/usr/bin:/bin")).value_or(argv[0]).string();
  pid_t pid = -1;
  error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  for (int copy : copies) ::close(copy);
  return error == 0 ? pid : -1;
}

int exitStatus(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

void becomeSubreaper() {
  static const bool done = [] {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    return true;
  }();
  (void)done;
}

}  // namespace testing_support
