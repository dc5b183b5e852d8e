// Desktop entry files and their Exec lines.

#include "platform/desktop/desktop_entries.h"

#include <algorithm>
#include <array>

#include "platform/desktop/plain_text.h"

namespace platform::desktop {
namespace {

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

}  // namespace

std::vector<std::string> localeKeys(std::string_view locale) {
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return {};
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
      if (word == "-S" || word.starts_with("--split-string") || word.starts_with("-S")) return std::nullopt;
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

}  // namespace platform::desktop
