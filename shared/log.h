#pragma once
// The debug log: one line per change of a kind's text in the "--log" file, and with
// "--debug" one line per change of a kind's text or names on standard error.

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace voxtrail {

class Log {
 public:
  // Creates the folders, trims the file to its last logLimit / 4 bytes when it holds
  // more than logLimit, creates it when missing and opens it for appending. Every
  // failure only costs log lines. Without a path nothing is written to a file.
  //
  // Only a regular file is a log: a symbolic link at the path, a FIFO or a device is left
  // alone, never read or trimmed, and opening one never waits. Nor is `recording` ever the
  // log (the file a replay reads or a recording writes): when the path names it, there is
  // no log file, and with `debug` a note says why.
  explicit Log(const std::optional<std::string>& path = std::nullopt, bool debug = false,
               std::FILE* err = stderr, const std::optional<std::string>& recording = std::nullopt);
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void note(const std::string& kind, const std::string& text, const std::string& names, int64_t at);
  void note(const std::string& kind, const std::string& text, int64_t at) { note(kind, text, "", at); }

  // Where the lines go: the "--log" file (null without one) and the debug stream. A
  // replay sends them elsewhere until it knows its file is a snapshot, then back here.
  struct Streams {
    std::FILE* file;
    std::FILE* err;
  };
  Streams streams() const { return {file_, err_}; }
  void redirect(Streams to) {
    file_ = to.file;
    err_ = to.err;
  }

 private:
  std::FILE* file_ = nullptr;
  std::FILE* err_;
  bool debug_;
  std::map<std::string, std::string, std::less<>> written_;
  std::map<std::string, std::string, std::less<>> printed_;
};

// `text` as a log line shows it: page text is chosen by others (a guest picks their own name),
// so control characters, bidirectional controls and bytes that are not UTF-8 are written as
// escapes ("\u001b", "\u202e", "\xff") rather than reach a terminal raw.
std::string shown(std::string_view text);

// "yyyy-MM-dd HH:mm:ss.SSS" of a moment in milliseconds, in the local time zone.
std::string localStamp(int64_t at);

}  // namespace voxtrail
