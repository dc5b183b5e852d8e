#pragma once
// The index of the desktop entries of a set of folders, which matches executables to the
// applications they belong to.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/desktop_applications.h"

namespace platform::desktop {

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
