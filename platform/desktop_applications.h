#pragma once
// Linux desktops: which application a process belongs to, named as the desktop names it.
//
// This is the Linux meaning of an "application bundle": the desktop entry (a .desktop file
// under $XDG_DATA_HOME/applications or $XDG_DATA_DIRS/*/applications) that launches the
// application. The process paths, the running browsers and the microphone users all name
// applications through this one rule, so one browser has one name everywhere.
//
// The entries. The folders are $XDG_DATA_HOME/applications (default ~/.local/share), then each
// of $XDG_DATA_DIRS/applications (default /usr/local/share:/usr/share); relative folders are
// ignored. An entry's desktop file id is its path below the folder with '/' turned into '-'
// ("vendor/app.desktop" is "vendor-app"). For one id the earliest folder holds the entry, even
// when that entry is hidden or broken: a user's Hidden=true copy deletes the system's entry.
// Only Type=Application entries with a Name count; Hidden=true ones are deleted. The name is
// Name[ll_CC@mod], Name[ll_CC], Name[ll@mod], Name[ll] for the locale of LC_ALL, LC_MESSAGES or
// LANG (the first one set; "C" and "POSIX" have none), else Name.
//
// An entry's programs are its TryExec and the first word of its Exec (after the quoting and
// field-code rules; `env` with its NAME=value words and options is skipped), each looked up
// through PATH when it has no slash and resolved through symbolic links. An entry whose program
// is a shell, an interpreter or a launcher (`sh -c ...`, `python3 x.py`, `flatpak run ...`,
// a /snap/bin link to `snap`) gives no program: every process of that program would otherwise
// carry its name. Programs are resolved when the entries are read.
//
// A process, in this order:
//  1. A Flatpak sandbox (/proc/PID/root/.flatpak-info, [Application] name) belongs to the entry
//     of that id and to no other; a Snap (a cgroup named "snap.NAME.APP...") to "NAME_APP". Their
//     executables are paths inside the sandbox, which say nothing about the host's entries.
//  2. Its executable (/proc/PID/exe; a " (deleted)" one that was replaced by an upgrade counts
//     as its old path) belongs to, best first:
//     a. an entry whose program is the executable itself;
//     b. an entry whose program lies in a folder that holds the executable, at any depth, when
//        that folder is not a shared one: Chrome's /usr/bin/google-chrome-stable is a link to
//        the script /opt/google/chrome/google-chrome, which runs /opt/google/chrome/chrome;
//     c. an entry whose program lies in a shared folder and is named like a folder that holds
//        the executable, itself not shared: Debian's /usr/bin/chromium, a script that runs
//        /usr/lib/chromium/chromium.
//     Shared folders hold the programs of many applications: the top-level folders (/usr, /opt,
//     /home, /tmp ...), the folders right under /usr and /usr/local (/usr/bin, /usr/lib,
//     /usr/libexec ...), the multiarch library folders (/usr/lib/x86_64-linux-gnu), /snap/bin,
//     the home folder with ~/.local, ~/.local/bin, ~/.local/share and ~/bin, and every folder
//     of PATH. Among entries of the same kind, the one the desktop's app scope names wins
//     (see 3), then one shown in menus (not NoDisplay), then the earlier folder, then the id.
//  3. The desktop's app scope (a cgroup "app-[LAUNCHER-]ID[-RANDOM].scope" or
//     "app-[LAUNCHER-]ID[@RANDOM].service", ID escaped as systemd escapes it) names an entry
//     for a process its executable does not place only when that process runs the same
//     executable as the first process of the scope (the one whose parent is outside it). A
//     terminal's scope holds every program started in it: a shell or `parecord` run in
//     a terminal is not the terminal.
// Every process of one application (Chromium's renderer, utility and audio processes run the
// same executable) thus belongs to it, and a command-line program without a desktop entry
// (`parecord`, `arecord`, a shell) belongs to none.
//
// Speed: the entries are read once into an index, read again only when one of the folders
// (or a subfolder) changes, which one stat per folder per query notices. Answers are kept per
// process, keyed by its start time, so a reused process identifier is asked afresh.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DesktopApplication {
  std::string entryPath;  // the desktop entry file: the application's identity
  std::string id;         // its desktop file id, without ".desktop" ("chromium", "org.chromium.Chromium")
  std::string name;       // its Name in the user's locale ("Chromium Web Browser")
  bool operator==(const DesktopApplication&) const = default;
};

class DesktopApplications {
 public:
  virtual ~DesktopApplications() = default;
  // The application the process belongs to; absent for a process of none (a command-line
  // program, a shell) or one that cannot be asked.
  virtual std::optional<DesktopApplication> applicationOf(int pid) = 0;
  // The name of the application whose desktop entry is `entryPath`; absent when there is none.
  virtual std::optional<std::string> nameOf(const std::string& entryPath) = 0;
};

// Where the rule reads: the session's environment, or a test's own folders.
struct DesktopFolders {
  std::vector<std::string> applications;  // the entry folders, the earlier ones winning
  std::string locale;                     // "de_DE.UTF-8@euro"; empty or "C" for none
  std::string path;                       // the PATH programs are looked up in
  std::string home;                       // the home folder (shared, never an install folder)
  std::string proc = "/proc";             // the process file system
};

// The folders as this process's environment names them.
DesktopFolders desktopFoldersFromEnvironment();

// The applications of the entries in these folders. Without `keepAnswers` every query reads the
// process afresh (for measuring what an unseen process costs).
std::unique_ptr<DesktopApplications> desktopApplications(DesktopFolders folders, bool keepAnswers = true);

// The applications of this session's desktop entries, as the environment names their folders.
std::unique_ptr<DesktopApplications> systemDesktopApplications();

// The desktop file ids (without ".desktop") under which the browser of a bundle identifier
// installs on Linux; none for a browser without a Linux form.
std::span<const std::string_view> desktopIdsOf(std::string_view bundleIdentifier);

}  // namespace platform
