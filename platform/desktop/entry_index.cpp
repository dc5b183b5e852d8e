// The index of entries by program, id and entry file, and its check for folders that changed.

#include "platform/desktop/entry_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/desktop/bounded_read.h"
#include "platform/desktop/desktop_entries.h"

namespace platform::desktop {
namespace {

constexpr size_t none = static_cast<size_t>(-1);
// Bounds against a hostile folder: how deep subfolders are entered and how many files are met.
constexpr int maxFolderDepth = 8;
constexpr size_t maxFiles = 20'000;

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
    if (isFolder || (name.ends_with(".desktop") && name.size() > 8)) {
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