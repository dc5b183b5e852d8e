#pragma once
// The pieces of the Linux desktop-application rule (desktop_applications.h) that read outside
// text: desktop entry files and their Exec lines (sandbox_ids.h reads cgroup names and Flatpak's
// sandbox description; entry_index.h indexes the entries). Pure functions over text, for the
// rule, its tests and its fuzzer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop {

// The longest entry file read; the lines past it are left out.
inline constexpr size_t maxEntryBytes = 256 * 1024;

// The keys a locale looks Name up under, best first: "de_DE.UTF-8@euro" gives
// "de_DE@euro", "de_DE", "de@euro", "de". None for "", "C" and "POSIX".
std::vector<std::string> localeKeys(std::string_view locale);

// What one entry file says, from its [Desktop Entry] group.
struct Entry {
  bool application = false;         // Type=Application
  bool hidden = false;              // Hidden=true: deleted
  bool noDisplay = false;           // NoDisplay=true: not shown in menus
  std::optional<std::string> name;  // in the first locale key that has one, else Name; UTF-8
  std::optional<std::string> exec;
  std::optional<std::string> tryExec;
};
Entry parseEntry(std::string_view text, const std::vector<std::string>& localeKeys);

// Whether the text is well-formed UTF-8.
bool isUtf8(std::string_view text);

// The program word of an Exec value (escapes already undone by parseEntry): the first word after
// the quoting rules, past `env` and NAME=value words, with "%%" as "%". Absent when there is no
// such word, it holds a field code, or it is a shell, an interpreter or a launcher.
std::optional<std::string> execProgram(std::string_view exec);

// Whether a program file name is one of the shells, interpreters and launchers that run other
// programs ("sh", "python3.11", "flatpak", "snap" ...).
bool runsOtherPrograms(std::string_view fileName);

// The folder of a path and its last component ("/a/b" gives "/a" and "b"; "/a" gives "/").
std::string folderOf(std::string_view path);
std::string_view fileNameOf(std::string_view path);

}  // namespace platform::desktop
