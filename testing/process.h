#pragma once
// Starting programs as child processes for tests: run to their end with their input fed and
// their output collected (`run`), or started in a process group of their own with their
// streams as given (`spawnInGroup`, which `Service` and `LiveProgram` build on). Only the
// environment built for the test reaches a child.

#include <sys/types.h>

#include <chrono>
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

// The program as found in the folders of a PATH value (a name with a slash is taken as it is).
std::optional<std::filesystem::path> findOnPath(const std::string& program, const std::string& folders);
// Whether a program can be found on this process's PATH.
bool onPath(const std::string& program);

// Where one standard stream of a started process goes: a descriptor of this process, else a
// file (appended to, or emptied first), else, for standard error, where standard output goes.
struct Redirect {
  static Redirect descriptor(int fd) { return {fd, {}, false, false}; }
  static Redirect toFile(std::filesystem::path file, bool truncate = false) {
    return {-1, std::move(file), truncate, false};
  }
  static Redirect toOutput() { return {-1, {}, false, true}; }

  int fd = -1;
  std::filesystem::path file;
  bool truncate = false;
  bool asOutput = false;
};

// Starts `argv` (a program looked up on the environment's PATH) with exactly that environment,
// in a process group of its own and with no signal blocked, its standard streams as given, and
// the descriptors in `passed` as its descriptors 3, 4, ... in order (a browser's control pipe).
// Its pid, or -1 with the reason in `error` (an errno value).
pid_t spawnInGroup(const std::vector<std::string>& argv, const Environment& environment, const Redirect& in,
                   const Redirect& out, const Redirect& err, int& error, const std::vector<int>& passed = {});

// A wait status as a number: the exit status, or 128 + the signal that ended the process.
int exitStatus(int waitStatus);

// Makes this process the reaper of the daemons its children leave behind: a program that goes
// into the background is reparented here instead of to init, so that it can be reaped once
// stopped instead of lingering as a zombie of nobody. Done once; later calls do nothing.
void becomeSubreaper();

}  // namespace testing_support
