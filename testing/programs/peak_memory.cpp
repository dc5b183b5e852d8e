// peak-memory REPORT PROGRAM [ARGUMENT...]: runs the program as a child and writes the peak
// resident memory of it and of every process it waited for (a shell's commands) to REPORT,
// in kilobytes; exits with the program's status (128 + the signal when one ended it).
//
// A test cannot read this from its own direct children: a child started from the test counts
// the test's own peak as its own (the memory it shared before it became the program). This
// small process is that parent instead, so the figure is the program's.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak-memory REPORT PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 2;
  }
  std::FILE* report = std::fopen(argv[1], "w");
  if (!report) return 2;
  std::fprintf(report, "%ld\n", usage.ru_maxrss);
  if (std::fclose(report) != 0) return 2;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
