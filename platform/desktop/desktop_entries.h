#pragma once
// The pieces of the Linux desktop-application rule (desktop_applications.h) that read outside
// text: desktop entry files, Exec lines, cgroup names and Flatpak's sandbox description, and
// the index of entries that matches executables. Pure functions over text, for the rule, its
// tests and its fuzzer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/desktop_applications.h"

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

// The sandbox or scope of a process, from its /proc/PID/cgroup text.
struct Scope {
  std::optional<std::string> snapId;  // "NAME_APP" of a cgroup "snap.NAME.APP..."
  std::string appScope;               // the cgroup component of a desktop's app scope
  std::vector<std::string> appIds;    // the desktop file ids it may name, likeliest first
};
Scope scopeOf(std::string_view cgroup);

// The [Application] name of a Flatpak sandbox's .flatpak-info text.
std::optional<std::string> flatpakId(std::string_view info);

// The folder of a path and its last component ("/a/b" gives "/a" and "b"; "/a" gives "/").
std::string folderOf(std::string_view path);
std::string_view fileNameOf(std::string_view path);

// The entries of a set of folders, indexed for matching executables.
class Index {
 public:
  // Reads the entries of the folders (see DesktopFolders); remembers which folders it read.
  explicit Index(const DesktopFolders& folders);

  // Whether a folder read (or one missing then) has changed since.
  bool stale() const;

  // The application an executable belongs to by its path alone (rule 2 of the header), with the
  // ids of `preferred` winning ties; absent when it matches none.
  std::optional<DesktopApplication> byExecutable(std::string_view executable,
                                                 const std::vector<std::string>& preferred = {}) const;
  // The application of a desktop file id, or absent.
  std::optional<DesktopApplication> byId(std::string_view id) const;
  // The application of an entry file, or absent.
  std::optional<DesktopApplication> byEntryPath(std::string_view entryPath) const;

  // Whether a folder holds the programs of many applications (never an install folder).
  bool shared(std::string_view folder) const;

  size_t size() const { return entries_.size(); }

 private:
  struct Indexed {
    DesktopApplication app;
    bool noDisplay = false;
    size_t folder = 0;  // the position of its entry folder
  };
  struct Stamp {
    std::string folder;
    bool present = false;
    unsigned long device = 0, inode = 0;
    long seconds = 0, nanoseconds = 0;
  };
  void scan(const std::string& root, size_t folder, const std::string& below, int depth);
  void add(const std::string& entryPath, std::string id, size_t folder);
  std::optional<std::string> resolve(const std::string& program) const;
  const Indexed* best(const std::vector<size_t>& found, const std::vector<std::string>& preferred) const;
  static Stamp stampOf(const std::string& folder);

  std::vector<std::string> localeKeys_;
  std::vector<std::string> path_;
  std::vector<std::string> homeShared_;
  std::vector<Indexed> entries_;
  std::unordered_map<std::string, size_t> ids_;            // every id taken, to the entry (or npos)
  std::unordered_map<std::string, size_t> paths_;          // entry file to entry
  std::unordered_multimap<std::string, size_t> programs_;  // a canonical program to its entries
  std::unordered_multimap<std::string, size_t> folders_;   // a program's own (unshared) folder
  std::unordered_multimap<std::string, size_t> names_;     // a shared-folder program's file name
  std::vector<Stamp> stamps_;
  size_t files_ = 0;  // entry files met, bounded against a hostile folder
};

}  // namespace platform::desktop
