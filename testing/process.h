#pragma once
// Runs a program as a child process for end-to-end tests: feeds its standard input,
// collects standard output and standard error, and reports how it ended.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/environment.h"

namespace testing_support {

struct RunOptions {
  std::string input;       // written to the child's standard input
  bool closeInput = true;  // close standard input once `input` is written
  // When set, standard input is closed this long after the start instead (a host that
  // stops its helper later).
  std::optional<std::chrono::milliseconds> closeInputAfter;
  // The child's whole environment; when absent, `Environment::isolated()`. Nothing of the
  // environment the tests run in reaches the child unless the test puts it here.
  std::optional<Environment> environment;
  std::vector<std::string> env;  // "NAME=value" entries, each replacing a variable of that name
  std::optional<std::filesystem::path> cwd;
  std::chrono::milliseconds timeout{20000};  // the child is killed after this
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal when killed by one
  bool timedOut = false;
  std::string out;
  std::string err;
};

RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// A built program of this build tree (or of $KAVRI_BIN when set).
std::string program(const std::string& name);
// A file of the source tree (or of $KAVRI_SOURCE when set).
std::filesystem::path sourceFile(const std::string& relative);

// A fresh folder under the system's temporary directory, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
// Everything written so far to a temporary FILE* (tmpfile()), read from its start.
std::string contents(std::FILE* file);
void writeFile(const std::filesystem::path& path, const std::string& content);
// The lines of a text, without their line ends (a last line end starts no line).
std::vector<std::string> lines(const std::string& text);

}  // namespace testing_support
