#pragma once
// Headless Chromium driven through its DevTools protocol on a pipe (file descriptors 3 and 4
// of the browser, messages ended by a NUL byte), so that a test can press keys and click in a
// page and read what the page's script made of it. The browser is started as every test's
// program is (`spawnInGroup`); every wait is bounded; its process group is ended by its id.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/environment.h"
#include "testing/process.h"

namespace voxtrail::test {

class DevTools {
 public:
  // Starts `argv` (the browser and its options; "--remote-debugging-pipe" is added) in a
  // process group of its own with exactly `environment`.
  DevTools(std::vector<std::string> argv, const testing_support::Environment& environment) {
    argv.push_back("--remote-debugging-pipe");
    ::signal(SIGPIPE, SIG_IGN);  // a browser that went away fails the write instead
    int toBrowser[2], fromBrowser[2];
    if (::pipe2(toBrowser, O_CLOEXEC) != 0) return;
    if (::pipe2(fromBrowser, O_CLOEXEC) != 0) {
      closeBoth(toBrowser);
      return;
    }
    // The browser reads commands on its descriptor 3 and writes answers on 4.
    int error = 0;
    const auto null = testing_support::Redirect::toFile("/dev/null");
    pid_ = testing_support::spawnInGroup(argv, environment, null, null, null, error,
                                         {toBrowser[0], fromBrowser[1]});
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    write_ = toBrowser[1];
    read_ = fromBrowser[0];
    if (pid_ < 0) {
      ::close(write_);
      ::close(read_);
      write_ = read_ = -1;
    }
  }

  ~DevTools() {
    if (pid_ > 0) {
      call("Browser.close", {}, std::nullopt, std::chrono::milliseconds(3000));
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
          ::kill(-pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        ::usleep(20000);
      }
      ::kill(-pid_, SIGKILL);  // whatever of the group is left
    }
    if (write_ >= 0) ::close(write_);
    if (read_ >= 0) ::close(read_);
  }
  DevTools(const DevTools&) = delete;
  DevTools& operator=(const DevTools&) = delete;

  bool started() const { return pid_ > 0; }

  // The result of one command, or absent when the browser answered with an error, went away
  // or did not answer within `timeout`.
  std::optional<nlohmann::json> call(const std::string& method,
                                     nlohmann::json params = nlohmann::json::object(),
                                     const std::optional<std::string>& session = std::nullopt,
                                     std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    if (write_ < 0) return std::nullopt;
    const int id = ++id_;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (session) message["sessionId"] = *session;
    std::string bytes = message.dump();
    bytes.push_back('\0');
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(write_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return std::nullopt;
      done += static_cast<size_t>(n);
    }
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      for (size_t end = buffer_.find('\0'); end != std::string::npos; end = buffer_.find('\0')) {
        const nlohmann::json reply = nlohmann::json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (!reply.is_object() || !reply.contains("id") || reply["id"] != id) continue;
        if (reply.contains("error") || !reply.contains("result")) return std::nullopt;
        return reply["result"];
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{read_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::read(read_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // The value of a script expression in a page's session, or absent.
  std::optional<nlohmann::json> evaluate(const std::string& session, const std::string& expression) {
    const auto result =
        call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session);
    if (!result || !(*result)["result"].contains("value")) return std::nullopt;
    return (*result)["result"]["value"];
  }

 private:
  static void closeBoth(int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
  }

  pid_t pid_ = -1;
  int write_ = -1, read_ = -1;
  int id_ = 0;
  std::string buffer_;
};

}  // namespace voxtrail::test
