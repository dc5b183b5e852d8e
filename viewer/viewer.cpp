// The viewer: its command line, the replay watched by the poll collector
// (viewer/poll_collector.h), and the page and the spans written whole.

#include "viewer/viewer.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>

#include "analysis/names.h"
#include "shared/log.h"
#include "viewer/page.h"
#include "viewer/poll_collector.h"
#include "watcher/options.h"
#include "watcher/replay.h"

namespace voxtrail::viewer {
namespace {

// ---- Streams whose bytes land in a string, so that the events and notes of each poll can
// be taken as the detector and the log write them.

ssize_t append(void* cookie, const char* bytes, size_t size) {
  static_cast<std::string*>(cookie)->append(bytes, size);
  return static_cast<ssize_t>(size);
}

std::FILE* stringStream(std::string& sink) {
  cookie_io_functions_t io{};
  io.write = append;
  std::FILE* file = fopencookie(&sink, "w", io);
  if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

struct Closer {
  void operator()(std::FILE* file) const {
    if (file) std::fclose(file);
  }
};
using Stream = std::unique_ptr<std::FILE, Closer>;

// The viewer's valued options.
const std::vector<std::string_view>& viewerOptions() {
  static const std::vector<std::string_view> names = {"--ignore", "--strategy", "--probe-class", "-o",
                                                      "--csv"};
  return names;
}

// Whether `path` may be written: missing, or a regular file (a symbolic link, a device, a FIFO
// or a folder never is).
bool writableTarget(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
}

// Writes `bytes` into a new file of its own beside `path`, private as the recording is, and
// moves it over `path`, so that a failed write leaves no partial file and no file that was
// there before, the recording least of all, is ever written into.
bool writeWhole(const std::string& path, const std::string& bytes) {
  if (!writableTarget(path)) return false;
  const std::filesystem::path target(path);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool written = ::fchmod(fd, 0600) == 0;
  for (size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  written = ::close(fd) == 0 && written;
  if (!written || !writableTarget(path) || std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::optional<Arguments> readArguments(const std::vector<std::string>& arguments) {
  static const std::set<std::string, std::less<>> valued(viewerOptions().begin(), viewerOptions().end());
  std::vector<std::string> recordings;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (valued.count(a)) {
      ++i;  // its value, whatever it looks like
    } else if (a.size() > 1 && a[0] == '-') {
      return std::nullopt;
    } else {
      recordings.push_back(a);
    }
  }
  if (recordings.size() != 1) return std::nullopt;
  Arguments out;
  out.recording = recordings.front();
  out.output = option(arguments, "-o").value_or(out.recording + ".html");
  out.csv = option(arguments, "--csv");
  out.settings = readSettings(arguments);
  return out;
}

int render(const simdjson::padded_string& bytes, const std::string& path, const Settings& settings,
           std::string& html, std::FILE* err, std::vector<Talk>* talks) {
  std::string events, notes;
  const Stream out(stringStream(events));
  const Stream debug(stringStream(notes));
  if (!out || !debug) return 2;
  Collector collector(settings, events, notes);
  int status = 0;
  {
    Log log(std::nullopt, true, debug.get());
    status = replayObserved(bytes, path, settings, log, out.get(), err,
                            [&collector](const ReplayedPoll& poll) { collector(poll); });
  }
  if (status != 0) return status;
  collector.finish();
  if (talks) *talks = collector.talks();
  writePage(collector.data(path), std::filesystem::path(path).filename().string(), html);
  return 0;
}

int run(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
  const Info info =
      arguments.size() == 2 && arguments[1] == "-h" ? Info::help : infoRequest(arguments, viewerOptions());
  if (info == Info::help) {
    std::fwrite(help.data(), 1, help.size(), out);
    return std::fflush(out) == 0 ? 0 : 1;
  }
  if (info == Info::version) {
    std::fprintf(out, "voxtrail-inspect %.*s\n", static_cast<int>(version().size()), version().data());
    return std::fflush(out) == 0 ? 0 : 1;
  }
  const std::optional<Arguments> args = readArguments(arguments);
  if (!args) {
    std::fputs(usage.data(), err);
    return 2;
  }
  if (args->settings.only && !knownStrategy(*args->settings.only)) {
    std::fputs("voxtrail-inspect: --strategy takes class, layout, labels or repeated\n", err);
    std::fputs(usage.data(), err);
    return 2;
  }
  compilePersonLabels();
  simdjson::padded_string bytes;
  if (simdjson::padded_string::load(args->recording).get(bytes) != simdjson::SUCCESS) {
    notASnapshot(args->recording, err);
    return 2;
  }
  // The page must never take the recording's place.
  std::error_code same;
  if (std::filesystem::equivalent(args->recording, args->output, same) ||
      (args->csv && std::filesystem::equivalent(args->recording, *args->csv, same))) {
    std::fprintf(err, "voxtrail-inspect: the report would replace the recording %s\n",
                 args->recording.c_str());
    return 2;
  }
  if (args->csv &&
      (*args->csv == args->output || std::filesystem::equivalent(args->output, *args->csv, same))) {
    std::fprintf(err, "voxtrail-inspect: the page and the spans would be the same file %s\n",
                 args->csv->c_str());
    return 2;
  }
  // Told before the replay, which may be long: only a regular file or none is written over.
  for (const std::optional<std::string>& target : {std::optional<std::string>(args->output), args->csv}) {
    if (target && !writableTarget(*target)) {
      std::fprintf(err, "voxtrail-inspect: cannot write %s\n", target->c_str());
      return 2;
    }
  }
  std::string html;
  std::vector<Talk> talks;
  const int status = render(bytes, args->recording, args->settings, html, err, &talks);
  if (status != 0) return status;

  if (!writeWhole(args->output, html)) {
    std::fprintf(err, "voxtrail-inspect: cannot write %s\n", args->output.c_str());
    return 2;
  }
  std::fprintf(err, "voxtrail-inspect: report in %s\n", args->output.c_str());
  if (args->csv) {
    if (!writeWhole(*args->csv, talkCsv(talks))) {
      std::fprintf(err, "voxtrail-inspect: cannot write %s\n", args->csv->c_str());
      return 2;
    }
    std::fprintf(err, "voxtrail-inspect: speaking spans in %s\n", args->csv->c_str());
  }
  return 0;
}

}  // namespace voxtrail::viewer
