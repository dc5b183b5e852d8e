// Process paths on a Linux desktop: the desktop entry of the application a process belongs to.

#include <string>

#include "platform/desktop_applications.h"
#include "platform/process_paths.h"

namespace platform {
namespace {

class DesktopProcessPaths final : public ProcessPaths {
 public:
  std::optional<std::string> applicationPath(int pid) override {
    std::optional<DesktopApplication> app = applications_->applicationOf(pid);
    if (!app) return std::nullopt;
    return std::move(app->entryPath);
  }

  std::string displayName(const std::string& path) override {
    if (std::optional<std::string> name = applications_->nameOf(path)) return *name;
    std::string file = lastPathComponent(path);
    constexpr std::string_view suffix = ".desktop";
    if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
      file.resize(file.size() - suffix.size());
    return file;
  }

 private:
  std::unique_ptr<DesktopApplications> applications_ = systemDesktopApplications();
};

}  // namespace

std::unique_ptr<ProcessPaths> systemProcessPaths() {
  return std::make_unique<DesktopProcessPaths>();
}

}  // namespace platform
