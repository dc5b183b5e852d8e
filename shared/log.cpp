#include "shared/log.h"

#include <time.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "shared/settings.h"

namespace voxtrail {
namespace {

// Keeps the last logLimit / 4 bytes, from the first line start among them, when the
// file holds more than logLimit bytes. Any failure leaves the file as it was.
void trim(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return;
  std::vector<char> kept;
  if (std::fseek(in, 0, SEEK_END) == 0) {
    const long size = std::ftell(in);
    constexpr long keep = static_cast<long>(logLimit / 4);
    if (size > static_cast<long>(logLimit) && std::fseek(in, size - keep, SEEK_SET) == 0) {
      kept.resize(static_cast<size_t>(keep));
      kept.resize(std::fread(kept.data(), 1, kept.size(), in));
    }
  }
  std::fclose(in);
  if (kept.empty()) return;

  size_t start = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] == '\n') {
      start = i + 1;
      break;
    }
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return;
  std::fwrite(kept.data() + start, 1, kept.size() - start, out);
  std::fclose(out);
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

Log::Log(const std::optional<std::string>& path, bool debug, std::FILE* err) : err_(err), debug_(debug) {
  tzset();  // localtime_r need not read the time zone itself
  if (!path) return;
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::path(*path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
  trim(*path);
  file_ = std::fopen(path->c_str(), "a");  // creates a missing file with the default permissions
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
