#pragma once
// In-memory running applications, process paths and audio processes for tests.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_processes.h"
#include "platform/process_paths.h"
#include "platform/running_applications.h"

namespace platform::memory {

class MemoryApplications final : public platform::RunningApplications {
 public:
  std::map<std::string, std::vector<platform::RunningApplication>, std::less<>> byBundle;
  int queries = 0;
  std::vector<platform::RunningApplication> running(std::string_view bundle) override {
    ++queries;
    auto found = byBundle.find(bundle);
    return found == byBundle.end() ? std::vector<platform::RunningApplication>{} : found->second;
  }
};

// The process paths of a macOS-like system: a process's application is the bundle of its
// executable (platform::bundlePath), unless `applications` names it directly.
class MemoryPaths final : public platform::ProcessPaths {
 public:
  std::map<int, std::string> executables;
  std::map<int, std::string> applications;          // pid to application path, before executables
  std::map<std::string, std::string> displayNames;  // others show their last component
  std::optional<std::string> applicationPath(int pid) override {
    if (auto named = applications.find(pid); named != applications.end()) return named->second;
    auto found = executables.find(pid);
    if (found == executables.end()) return std::nullopt;
    return platform::bundlePath(found->second);
  }
  std::string displayName(const std::string& path) override {
    auto found = displayNames.find(path);
    return found == displayNames.end() ? platform::lastPathComponent(path) : found->second;
  }
};

class MemoryAudio final : public platform::AudioProcesses {
 public:
  std::vector<int> capturing;
  std::vector<int> capturingInput() override { return capturing; }
};

}  // namespace platform::memory
