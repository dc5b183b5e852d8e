#include "shared/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <system_error>
#include <vector>

#include "shared/output.h"
#include "shared/settings.h"

namespace voxtrail {
namespace {

// Keeps the last logLimit / 4 bytes, from the first line start among them, when the
// file holds more than logLimit bytes. Any failure leaves the file as it was, or cut
// short at a line start.
void trim(int fd, off_t size) {
  constexpr off_t keep = static_cast<off_t>(logLimit / 4);
  if (size <= static_cast<off_t>(logLimit)) return;
  std::vector<char> kept(static_cast<size_t>(keep));
  size_t got = 0;
  while (got < kept.size()) {
    const ssize_t n =
        ::pread(fd, kept.data() + got, kept.size() - got, size - keep + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    got += static_cast<size_t>(n);
  }
  size_t start = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] == '\n') {
      start = i + 1;
      break;
    }
  }
  size_t put = 0;
  while (put < kept.size() - start) {
    const ssize_t n =
        ::pwrite(fd, kept.data() + start + put, kept.size() - start - put, static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    put += static_cast<size_t>(n);
  }
  (void)!::ftruncate(fd, static_cast<off_t>(put));
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether two paths, of which neither exists, would name one file once created.
bool samePlace(const std::string& a, const std::string& b) {
  std::error_code ignored;
  const std::filesystem::path x = std::filesystem::weakly_canonical(a, ignored);
  if (ignored) return false;
  const std::filesystem::path y = std::filesystem::weakly_canonical(b, ignored);
  return !ignored && x == y;
}

// The log file at `path`, open for reading and writing where it may be read, else for writing;
// created when missing. -1 when there is none to be had, with `recording` set when the path
// names the recording.
int openLog(const std::string& path, const std::optional<std::string>& avoid, bool& recording) {
  struct stat other {};
  const bool otherExists = avoid && ::stat(avoid->c_str(), &other) == 0;
  // A FIFO or a device answers an open without waiting, and is then refused by its kind.
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    fd = ::open(path.c_str(), O_RDWR | flags);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | flags);
    if (fd >= 0 || errno != ENOENT) break;
    if (avoid && !otherExists && samePlace(path, *avoid)) {
      recording = true;
      return -1;
    }
    // The default permissions, as any program's new file; another process may create it first.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0666);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (otherExists && sameFile(info, other))) {
    recording = otherExists && sameFile(info, other);
    ::close(fd);
    return -1;
  }
  if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR) trim(fd, info.st_size);
  // Appended to from now on, and written as any file is.
  if (::fcntl(fd, F_SETFL, O_APPEND) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void writeLine(std::FILE* file, const std::string& stamp, const std::string& kind, const std::string& text) {
  std::string line;
  line.reserve(stamp.size() + kind.size() + text.size() + 4);
  line.append(stamp).append(" ").append(kind).append(": ").append(shown(text)).append("\n");
  std::fwrite(line.data(), 1, line.size(), file);
  std::fflush(file);  // a killed process keeps every line noted so far
}

// Stores `value` under `kind` and tells whether it differs from what was there.
bool changed(std::map<std::string, std::string, std::less<>>& last, const std::string& kind,
             const std::string& value) {
  auto entry = last.find(kind);
  if (entry == last.end()) {
    last.emplace(kind, value);
    return true;
  }
  if (entry->second == value) return false;
  entry->second = value;
  return true;
}

}  // namespace

std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&](uint32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(code));
    out += hex;
  };
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7f)
        escape(lead);
      else
        out += static_cast<char>(lead);
      ++at;
      continue;
    }
    // A well-formed sequence of two to four bytes, or else one byte that is not text.
    const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    uint32_t code = length == 4 ? lead & 0x07u : length == 3 ? lead & 0x0fu : lead & 0x1fu;
    bool whole = length != 0 && at + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[at + k]);
      whole = (next & 0xc0) == 0x80;
      code = (code << 6) | (next & 0x3fu);
    }
    const uint32_t least = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
    if (!whole || code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(lead));
      out += hex;
      ++at;
      continue;
    }
    // C1 controls, and the marks that reorder or hide what a terminal shows after them.
    const bool hidden = (code >= 0x80 && code <= 0x9f) || code == 0x61c || code == 0x200e || code == 0x200f ||
                        (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
    if (hidden)
      escape(code);
    else
      out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

Log::Log(const std::optional<std::string>& path, bool debug, std::FILE* err,
         const std::optional<std::string>& recording)
    : err_(err), debug_(debug) {
  tzset();  // localtime_r need not read the time zone itself
  if (!path) return;
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::path(*path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
  bool isRecording = false;
  const int fd = openLog(*path, recording, isRecording);
  if (fd >= 0) {
    file_ = ::fdopen(fd, "a");
    if (!file_) ::close(fd);
  }
  if (isRecording) note("log", "none this run: its file is the recording", milliseconds());
}

Log::~Log() {
  if (file_) std::fclose(file_);
}

void Log::note(const std::string& kind, const std::string& text, const std::string& names, int64_t at) {
  std::string stamp;
  if (changed(written_, kind, text) && file_) {
    stamp = localStamp(at);
    writeLine(file_, stamp, kind, text);
  }
  if (!debug_) return;
  const std::string message = names.empty() ? text : text + " [" + names + "]";
  if (!changed(printed_, kind, message)) return;
  if (stamp.empty()) stamp = localStamp(at);
  writeLine(err_, stamp, kind, message);
}

std::string localStamp(int64_t at) {
  // Floor division, so that moments before 1970 keep milliseconds in 0...999.
  int64_t seconds = at / 1000;
  int64_t millis = at % 1000;
  if (millis < 0) {
    seconds -= 1;
    millis += 1000;
  }
  const auto moment = static_cast<time_t>(seconds);
  struct tm local {};
  if (!localtime_r(&moment, &local)) return "0000-00-00 00:00:00.000";
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04lld-%02d-%02d %02d:%02d:%02d.%03d",
                static_cast<long long>(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, static_cast<int>(millis));
  return stamp;
}

}  // namespace voxtrail
