#include "watcher/recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "analysis/report.h"
#include "capture/microphone.h"
#include "capture/reader.h"
#include "shared/output.h"
#include "watcher/modes.h"
#include "watcher/options.h"
#include "watcher/snapshot.h"

namespace voxtrail {
namespace {

void say(std::FILE* err, const std::string& message) {
  std::fwrite(message.data(), 1, message.size(), err);
  std::fflush(err);
}

int cannotWrite(const std::string& path, std::FILE* err) {
  say(err, "voxtrail: cannot write " + path + "\n");
  return 2;
}

}  // namespace

int record(const std::string& path, double seconds, Machine& machine, PollClock& clock, std::FILE* out,
           std::FILE* err) {
  if (!machine.sources.accessibility.isTrusted()) {
    say(err, "voxtrail: Accessibility is not allowed, so there is nothing to record\n");
    return 2;
  }
  // A recording goes only into a regular file: a symbolic link at the path is not followed,
  // and a FIFO or a device, which the open neither waits for nor empties, is refused by its
  // kind before anything is changed. Only then is the file emptied, and its bits set again
  // for a file that existed with others: a recording holds what was on screen.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return cannotWrite(path, err);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::ftruncate(fd, 0) != 0 ||
      ::fchmod(fd, 0600) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return cannotWrite(path, err);
  }
  std::FILE* file = ::fdopen(fd, "w");
  if (!file) {
    ::close(fd);
    return cannotWrite(path, err);
  }

  Discovery discovery(machine.sources, machine.elements, meetingCode);
  SnapshotWriter writer(file);
  bool written = writer.header();
  size_t tabs = 0;
  const double start = clock.elapsed();
  while (written && clock.elapsed() - start < seconds) {
    const double pollStart = clock.elapsed();
    const int64_t at = clock.milliseconds();
    Look look = discovery.look();
    machine.elements.forgetUnseen();

    nlohmann::json areas = nlohmann::json::array();
    for (const Area& area : look.areas) areas.push_back({{"app", area.app}, {"tree", encode(*area.tree)}});
    const nlohmann::json poll = {
        {"areas", std::move(areas)},
        {"at", at},
        {"meetTabs", look.meetTabs},
        {"mic", micApps(machine.sources.audio, machine.sources.paths, machine.ownApp)}};
    // A poll that cannot be serialised is left out and the document stays whole; one that
    // did not reach the file ends the recording as a failure.
    if (!writer.poll(poll) && std::ferror(file)) written = false;
    tabs = std::max(tabs, look.areas.size());

    const double spent = clock.elapsed() - pollStart;
    if (written && spent < pollInterval) clock.sleep(pollInterval - spent);
  }
  written = written && writer.finish();
  if (std::fclose(file) != 0) written = false;
  if (!written) return cannotWrite(path, err);

  emit({{"type", "snapshot"}, {"file", repairedUtf8(path)}, {"polls", writer.polls()}, {"tabs", tabs}}, out);
  return 0;
}

void snapshot(const std::string& path, double seconds, const Settings&, Machine& machine) {
  int status = record(path, seconds, machine, systemClock(), stdout, stderr);
  // The recording is whole, but the host never heard of it.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    say(stderr, std::string(outputMessage));
    status = status == 0 ? 1 : status;
  }
  std::exit(status);
}

}  // namespace voxtrail
