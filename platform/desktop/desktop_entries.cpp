// Desktop entry files, Exec lines, cgroup names and the index of entries by program.

#include "platform/desktop/desktop_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include "platform/desktop/file_reads.h"
#include "platform/hex_digit.h"

namespace platform::desktop {
namespace {

constexpr size_t none = static_cast<size_t>(-1);
// Bounds against a hostile folder: how deep subfolders are entered and how many files are met.
constexpr int maxFolderDepth = 8;
constexpr size_t maxFiles = 20'000;

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The escapes of string values: \s \n \t \r \\; any other backslash stays as written, so the
// Exec quoting that comes after still sees it.
std::string unescaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    switch (value[i + 1]) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:
        out.append(value.substr(i, 2));
    }
    ++i;
  }
  return out;
}

bool isTrue(std::string_view value) {
  value = trimmed(value);
  return value == "true" || value == "1";
}

// A name fit to show: UTF-8 text with no control characters, not empty.
bool showable(const std::string& name) {
  if (name.empty() || !isUtf8(name)) return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A word of an Exec line, and whether any of it was quoted (a quoted "%f" is no field code).
struct Word {
  std::string text;
  bool quoted = false;
};

// The first words of an Exec line; absent when a quote is never closed.
std::optional<std::vector<Word>> wordsOf(std::string_view exec, size_t most) {
  std::vector<Word> words;
  size_t i = 0;
  while (words.size() < most) {
    while (i < exec.size() && (isBlank(exec[i]) || exec[i] == '\n' || exec[i] == '\r')) ++i;
    if (i == exec.size()) break;
    Word word;
    while (i < exec.size() && !isBlank(exec[i]) && exec[i] != '\n' && exec[i] != '\r') {
      const char c = exec[i];
      if (c == '"') {
        word.quoted = true;
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
          if (exec[i] == '\\' && i + 1 < exec.size() &&
              std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos)
            ++i;
          word.text.push_back(exec[i]);
        }
        if (i == exec.size()) return std::nullopt;
        ++i;
      } else if (c == '\'') {  // not in the format, but written by hand often enough
        word.quoted = true;
        const size_t close = exec.find('\'', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        word.text.append(exec.substr(i + 1, close - i - 1));
        i = close + 1;
      } else if (c == '\\' && i + 1 < exec.size()) {
        word.text.push_back(exec[i + 1]);
        i += 2;
      } else {
        word.text.push_back(c);
        ++i;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool isFieldCode(const Word& word) {
  return !word.quoted && word.text.size() == 2 && word.text[0] == '%' &&
         std::string_view("fFuUdDnNickvm").find(word.text[1]) != std::string_view::npos;
}

// NAME=value, as env and shells read it.
bool isAssignment(std::string_view word) {
  const size_t equals = word.find('=');
  if (equals == 0 || equals == std::string_view::npos) return false;
  for (size_t i = 0; i < equals; ++i) {
    const char c = word[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool isUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool isSnapName(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// "snap.NAME.APP", "snap.NAME.APP-UUID.scope", "snap.NAME.APP.UUID.scope", "snap.NAME.APP.service".
std::optional<std::string> snapIdOf(std::string_view component) {
  if (!startsWith(component, "snap.")) return std::nullopt;
  component.remove_prefix(5);
  for (std::string_view suffix : {".scope", ".service"}) {
    if (endsWith(component, suffix)) component.remove_suffix(suffix.size());
  }
  const size_t dot = component.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view name = component.substr(0, dot), app = component.substr(dot + 1);
  app = app.substr(0, app.find('.'));
  if (app.size() > 37 && app[app.size() - 37] == '-' && isUuid(app.substr(app.size() - 36)))
    app.remove_suffix(37);
  if (app == "hook" || !isSnapName(name) || !isSnapName(app)) return std::nullopt;
  // A parallel install "NAME_KEY" names its desktop files "NAME+KEY_APP".
  std::string id(name);
  std::replace(id.begin(), id.end(), '_', '+');
  return id + "_" + std::string(app);
}

// systemd's unit-name escaping: "\x2d" is '-'.
std::string unitUnescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        platform::hexDigit(text[i + 2]) >= 0 && platform::hexDigit(text[i + 3]) >= 0) {
      out.push_back(
          static_cast<char>(platform::hexDigit(text[i + 2]) * 16 + platform::hexDigit(text[i + 3])));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The ids an app scope's unit name may carry, likeliest first. The launcher and the random part
// are both optional, and '-' is left unescaped by some desktops, so every reading is offered.
std::vector<std::string> appIdsOf(std::string_view component) {
  std::vector<std::string> ids;
  if (!startsWith(component, "app-")) return ids;
  component.remove_prefix(4);
  bool service = false;
  if (endsWith(component, ".scope")) {
    component.remove_suffix(6);
  } else if (endsWith(component, ".service")) {
    component.remove_suffix(8);
    service = true;
    component = component.substr(0, component.find('@'));
  } else {
    return ids;
  }
  const auto withoutLast = [](std::string_view text) {
    const size_t dash = text.rfind('-');
    return dash == std::string_view::npos ? std::string_view() : text.substr(0, dash);
  };
  const size_t dash = component.find('-');
  const std::string_view noLauncher =
      dash == std::string_view::npos ? std::string_view() : component.substr(dash + 1);
  std::vector<std::string_view> readings;
  if (service) {
    readings = {noLauncher, component};
  } else {
    readings = {withoutLast(noLauncher), noLauncher, withoutLast(component), component};
  }
  for (std::string_view reading : readings) {
    if (reading.empty()) continue;
    std::string id = unitUnescaped(reading);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  return ids;
}

std::vector<std::string> splitPath(std::string_view list) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= list.size()) {
    const size_t colon = std::min(list.find(':', at), list.size());
    const std::string_view part = list.substr(at, colon - at);
    if (!part.empty() && part[0] == '/') parts.emplace_back(part);
    at = colon + 1;
  }
  return parts;
}

std::string withoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::optional<std::string> canonical(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

bool isProgramFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::string> localeKeys(std::string_view locale) {
  if (locale.empty() || locale == "C" || locale == "POSIX" || startsWith(locale, "C.")) return {};
  const size_t at = locale.find('@');
  const std::string_view modifier = at == std::string_view::npos ? std::string_view() : locale.substr(at);
  std::string_view base = locale.substr(0, at);
  base = base.substr(0, base.find('.'));  // the encoding is never part of a key
  const size_t underscore = base.find('_');
  const std::string_view language = base.substr(0, underscore);
  if (language.empty()) return {};
  std::vector<std::string> keys;
  if (underscore != std::string_view::npos) {
    if (!modifier.empty()) keys.push_back(std::string(base) + std::string(modifier));
    keys.emplace_back(base);
  }
  if (!modifier.empty()) keys.push_back(std::string(language) + std::string(modifier));
  keys.emplace_back(language);
  return keys;
}

bool isUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;   // no overlong forms
      if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
    } else {
      return false;
    }
    if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xbf) return false;
    }
    i += length;
  }
  return true;
}

Entry parseEntry(std::string_view text, const std::vector<std::string>& keys) {
  Entry entry;
  std::optional<std::string> plainName;
  std::vector<std::optional<std::string>> localized(keys.size());
  bool inGroup = false;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      if (inGroup) break;  // only the first [Desktop Entry] group is read
      inGroup = trimmed(line) == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;  // a malformed line says nothing
    const std::string_view key = trimmed(line.substr(0, equals));
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
    std::string_view base = key, locale;
    if (const size_t open = key.find('['); open != std::string_view::npos && key.back() == ']') {
      base = key.substr(0, open);
      locale = key.substr(open + 1, key.size() - open - 2);
    }
    if (base == "Name") {
      if (key == base) {
        plainName = unescaped(value);
      } else {
        const auto found = std::find(keys.begin(), keys.end(), locale);
        if (found != keys.end()) localized[static_cast<size_t>(found - keys.begin())] = unescaped(value);
      }
    } else if (key != base) {
      continue;  // a translation of a key read here only in the plain form
    } else if (key == "Type") {
      entry.application = trimmed(value) == "Application";
    } else if (key == "Hidden") {
      entry.hidden = isTrue(value);
    } else if (key == "NoDisplay") {
      entry.noDisplay = isTrue(value);
    } else if (key == "Exec") {
      entry.exec = unescaped(value);
    } else if (key == "TryExec") {
      entry.tryExec = unescaped(value);
    }
  }
  for (std::optional<std::string>& name : localized) {
    if (name && showable(*name)) {
      entry.name = std::move(name);
      return entry;
    }
  }
  if (plainName && showable(*plainName)) entry.name = std::move(plainName);
  return entry;
}

bool runsOtherPrograms(std::string_view fileName) {
  static constexpr std::array<std::string_view, 40> runners = {
      // shells
      "sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "fish", "csh", "tcsh", "rbash", "busybox",
      // interpreters (version numbers are taken off first: "python3.11" is "python")
      "python", "pypy", "perl", "ruby", "node", "nodejs", "java", "lua", "luajit", "php", "tclsh", "wish",
      "mono", "wine", "gjs", "gjs-console",
      // launchers of other programs and sandboxes
      "env", "flatpak", "snap", "xdg-open", "gio", "gtk-launch", "kioclient5", "exo-open", "pkexec", "sudo",
      "nohup", "setsid"};
  std::string_view base = fileName;
  while (!base.empty() && ((base.back() >= '0' && base.back() <= '9') || base.back() == '.'))
    base.remove_suffix(1);
  for (std::string_view name : {fileName, base}) {
    if (!name.empty() && std::find(runners.begin(), runners.end(), name) != runners.end()) return true;
  }
  return false;
}

std::optional<std::string> execProgram(std::string_view exec) {
  const std::optional<std::vector<Word>> read = wordsOf(exec, 64);
  if (!read) return std::nullopt;
  std::vector<Word> words;
  for (const Word& word : *read) {
    if (!isFieldCode(word)) words.push_back(word);
  }
  size_t at = 0;
  while (at < words.size() && isAssignment(words[at].text)) ++at;
  if (at < words.size() && fileNameOf(words[at].text) == "env") {
    for (++at; at < words.size(); ++at) {
      const std::string& word = words[at].text;
      if (isAssignment(word)) continue;
      if (word == "-S" || startsWith(word, "--split-string") || startsWith(word, "-S")) return std::nullopt;
      if (word == "-u" || word == "-C" || word == "--unset" || word == "--chdir") {
        ++at;  // the option's own argument
        continue;
      }
      if (word == "--") {
        ++at;
        break;
      }
      if (word.size() > 1 && word[0] == '-') continue;
      break;
    }
  }
  if (at >= words.size()) return std::nullopt;
  std::string program;
  const std::string& word = words[at].text;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '%') {
      if (i + 1 < word.size() && word[i + 1] == '%') {
        program.push_back('%');
        ++i;
        continue;
      }
      return std::nullopt;  // a field code in the program's place
    }
    program.push_back(word[i]);
  }
  if (program.empty() || program.find('\0') != std::string::npos || runsOtherPrograms(fileNameOf(program)))
    return std::nullopt;
  return program;
}

Scope scopeOf(std::string_view cgroup) {
  Scope scope;
  for (size_t at = 0; at < cgroup.size();) {
    const size_t end = std::min(cgroup.find('\n', at), cgroup.size());
    std::string_view line = cgroup.substr(at, end - at);
    at = end + 1;
    // "hierarchy:controllers:path"
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view path = line.substr(second + 1);
    // The innermost snap or app component of the path names the process.
    for (size_t stop = path.size(); stop > 0 && stop != std::string_view::npos;) {
      const size_t slash = path.rfind('/', stop - 1);
      const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
      const std::string_view component = path.substr(start, stop - start);
      if (std::optional<std::string> snap = snapIdOf(component)) {
        scope.snapId = std::move(snap);
        return scope;
      }
      std::vector<std::string> ids = appIdsOf(component);
      if (!ids.empty() && scope.appScope.empty()) {
        scope.appScope = std::string(path.substr(0, stop));
        scope.appIds = std::move(ids);
      }
      if (slash == std::string_view::npos) break;
      stop = slash;
    }
  }
  return scope;
}

std::optional<std::string> flatpakId(std::string_view info) {
  bool inGroup = false;
  for (size_t at = 0; at < info.size();) {
    const size_t end = std::min(info.find('\n', at), info.size());
    const std::string_view line = trimmed(info.substr(at, end - at));
    at = end + 1;
    if (!line.empty() && line[0] == '[') {
      inGroup = line == "[Application]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!inGroup || equals == std::string_view::npos || trimmed(line.substr(0, equals)) != "name") continue;
    const std::string_view id = trimmed(line.substr(equals + 1));
    const bool valid = !id.empty() && id.size() <= 255 && std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
             c == '_' || c == '-';
    });
    if (!valid) return std::nullopt;
    return std::string(id);
  }
  return std::nullopt;
}

std::string folderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string_view fileNameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Index::Index(const DesktopFolders& folders) : localeKeys_(localeKeys(folders.locale)) {
  for (const std::string& folder : splitPath(folders.path)) {
    path_.push_back(withoutTrailingSlashes(folder));
  }
  if (!folders.home.empty() && folders.home[0] == '/') {
    const std::string home = withoutTrailingSlashes(folders.home);
    for (const char* below : {"", "/.local", "/.local/bin", "/.local/share", "/.local/lib", "/bin",
                              "/.local/share/flatpak/exports/bin"}) {
      homeShared_.push_back(home + below);
    }
  }
  // Links among these folders (merged /usr, a linked home) must not hide one from the test.
  for (auto* list : {&path_, &homeShared_}) {
    const size_t count = list->size();
    for (size_t i = 0; i < count; ++i) {
      if (std::optional<std::string> real = canonical((*list)[i]); real && *real != (*list)[i])
        list->push_back(*real);
    }
  }
  for (size_t i = 0; i < folders.applications.size(); ++i) {
    const std::string root = withoutTrailingSlashes(folders.applications[i]);
    if (root.empty() || root[0] != '/') continue;
    stamps_.push_back(stampOf(root));
    scan(root, i, "", 0);
  }
}

Index::Stamp Index::stampOf(const std::string& folder) {
  Stamp stamp;
  stamp.folder = folder;
  struct stat info;
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    stamp.present = true;
    stamp.device = static_cast<unsigned long>(info.st_dev);
    stamp.inode = static_cast<unsigned long>(info.st_ino);
    stamp.seconds = static_cast<long>(info.st_mtim.tv_sec);
    stamp.nanoseconds = static_cast<long>(info.st_mtim.tv_nsec);
  }
  return stamp;
}

bool Index::stale() const {
  for (const Stamp& stamp : stamps_) {
    const Stamp now = stampOf(stamp.folder);
    if (now.present != stamp.present || now.device != stamp.device || now.inode != stamp.inode ||
        now.seconds != stamp.seconds || now.nanoseconds != stamp.nanoseconds)
      return true;
  }
  return false;
}

void Index::scan(const std::string& root, size_t folder, const std::string& below, int depth) {
  const std::string dir = below.empty() ? root : root + "/" + below;
  if (depth > 0) stamps_.push_back(stampOf(dir));
  DIR* stream = ::opendir(dir.c_str());
  if (!stream) return;
  struct Found {
    std::string name;
    bool folder;
  };
  std::vector<Found> found;
  while (const dirent* item = ::readdir(stream)) {
    if (++files_ > maxFiles) break;
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = item->d_type == DT_DIR;
    if (item->d_type == DT_UNKNOWN) {
      struct stat info;
      isFolder = ::lstat((dir + "/" + item->d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    // A linked folder is not entered: links may loop, and the folders are the desktop's own.
    if (isFolder || (endsWith(name, ".desktop") && name.size() > 8)) {
      found.push_back({std::string(name), isFolder});
    }
  }
  ::closedir(stream);
  // Directory order is the file system's; ids are taken in name order so that a tie between
  // "a-b.desktop" and "a/b.desktop" always goes the same way.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
  for (const Found& item : found) {
    const std::string relative = below.empty() ? item.name : below + "/" + item.name;
    if (item.folder) {
      if (depth < maxFolderDepth) scan(root, folder, relative, depth + 1);
      continue;
    }
    std::string id = relative.substr(0, relative.size() - 8);
    std::replace(id.begin(), id.end(), '/', '-');
    add(root + "/" + relative, std::move(id), folder);
  }
}

void Index::add(const std::string& entryPath, std::string id, size_t folder) {
  if (ids_.count(id)) return;  // an earlier folder holds this id
  ids_[id] = none;
  const std::optional<BoundedText> read = readBounded(entryPath, maxEntryBytes);
  if (!read) return;
  std::string_view text = read->text;
  if (read->cut) text = text.substr(0, text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n'));
  Entry entry = parseEntry(text, localeKeys_);
  if (!entry.application || entry.hidden || !entry.name) return;

  const size_t at = entries_.size();
  entries_.push_back(
      Indexed{DesktopApplication{entryPath, id, std::move(*entry.name)}, entry.noDisplay, folder});
  ids_[id] = at;
  paths_[entryPath] = at;

  std::vector<std::string> words;
  if (entry.tryExec && !entry.tryExec->empty() && !runsOtherPrograms(fileNameOf(*entry.tryExec)))
    words.push_back(*entry.tryExec);
  if (entry.exec) {
    if (std::optional<std::string> program = execProgram(*entry.exec)) words.push_back(std::move(*program));
  }
  std::vector<std::string> programs;
  for (const std::string& word : words) {
    const std::optional<std::string> program = resolve(word);
    if (!program || std::find(programs.begin(), programs.end(), *program) != programs.end()) continue;
    programs.push_back(*program);
    programs_.emplace(*program, at);
    const std::string home = folderOf(*program);
    if (!shared(home)) {
      folders_.emplace(home, at);
    } else {
      // The wrapper shape: named like the folder of what it runs, by its own name or its link's.
      names_.emplace(std::string(fileNameOf(*program)), at);
      if (fileNameOf(word) != fileNameOf(*program)) names_.emplace(std::string(fileNameOf(word)), at);
    }
  }
}

std::optional<std::string> Index::resolve(const std::string& word) const {
  if (word.empty()) return std::nullopt;
  std::string found;
  if (word.find('/') != std::string::npos) {
    if (word[0] != '/') return std::nullopt;  // relative to no known folder
    found = word;
  } else {
    for (const std::string& folder : path_) {
      const std::string candidate = folder + "/" + word;
      if (isProgramFile(candidate)) {
        found = candidate;
        break;
      }
    }
    if (found.empty()) return std::nullopt;
  }
  std::optional<std::string> real = canonical(found);
  if (!real || !isProgramFile(*real) || runsOtherPrograms(fileNameOf(*real))) return std::nullopt;
  return real;
}

bool Index::shared(std::string_view folder) const {
  std::string_view path = folder;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path[0] != '/') return true;
  if (std::count(path.begin(), path.end(), '/') <= 1) return true;  // "/", "/usr", "/opt", "/home" ...
  const std::string parent = folderOf(path);
  if (parent == "/usr" || parent == "/usr/local") return true;
  if ((parent == "/usr/lib" || parent == "/usr/lib64" || parent == "/lib" || parent == "/usr/lib32") &&
      fileNameOf(path).find("-linux-") != std::string_view::npos)
    return true;
  if (path == "/snap/bin" || path == "/var/lib/flatpak/exports/bin") return true;
  for (const auto* list : {&homeShared_, &path_}) {
    if (std::find(list->begin(), list->end(), path) != list->end()) return true;
  }
  return false;
}

const Index::Indexed* Index::best(const std::vector<size_t>& found,
                                  const std::vector<std::string>& preferred) const {
  const Indexed* chosen = nullptr;
  const auto rank = [&](const Indexed& e) {
    const auto at = std::find(preferred.begin(), preferred.end(), e.app.id);
    return std::make_tuple(static_cast<size_t>(at - preferred.begin()), e.noDisplay, e.folder,
                           std::string_view(e.app.id));
  };
  for (size_t i : found) {
    if (!chosen || rank(entries_[i]) < rank(*chosen)) chosen = &entries_[i];
  }
  return chosen;
}

std::optional<DesktopApplication> Index::byExecutable(std::string_view executable,
                                                      const std::vector<std::string>& preferred) const {
  if (executable.empty() || executable[0] != '/') return std::nullopt;
  const auto collect = [](const auto& map, const std::string& key) {
    std::vector<size_t> found;
    const auto [from, to] = map.equal_range(key);
    for (auto it = from; it != to; ++it) found.push_back(it->second);
    return found;
  };
  const auto answer = [&](const std::vector<size_t>& found) -> std::optional<DesktopApplication> {
    if (found.empty()) return std::nullopt;
    return best(found, preferred)->app;
  };
  if (auto exact = answer(collect(programs_, std::string(executable)))) return exact;
  // The folders that hold the executable, nearest first, up to the first shared one.
  std::vector<std::string> holders;
  for (std::string folder = folderOf(executable); !shared(folder); folder = folderOf(folder)) {
    holders.push_back(folder);
  }
  for (const std::string& folder : holders) {
    if (auto inFolder = answer(collect(folders_, folder))) return inFolder;
  }
  for (const std::string& folder : holders) {
    if (auto named = answer(collect(names_, std::string(fileNameOf(folder))))) return named;
  }
  return std::nullopt;
}

std::optional<DesktopApplication> Index::byId(std::string_view id) const {
  const auto found = ids_.find(std::string(id));
  if (found == ids_.end() || found->second == none) return std::nullopt;
  return entries_[found->second].app;
}

std::optional<DesktopApplication> Index::byEntryPath(std::string_view entryPath) const {
  const auto found = paths_.find(std::string(entryPath));
  if (found == paths_.end()) return std::nullopt;
  return entries_[found->second].app;
}

}  // namespace platform::desktop
