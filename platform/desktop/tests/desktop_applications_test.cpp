// The application a process belongs to on a Linux desktop: real processes of copies of a small
// program, real desktop entries in temporary folders, and a made-up process file system for the
// sandboxes and scopes a test cannot enter.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "platform/desktop/desktop_entries.h"
#include "platform/desktop/entry_index.h"
#include "platform/desktop/sandbox_ids.h"
#include "platform/desktop_applications.h"
#include "platform/process_paths.h"
#include "testing/desktop.h"
#include "testing/environment.h"
#include "testing/files.h"
#include "testing/needs.h"
#include "testing/process.h"
#include "testing/service.h"
#include "testing/temp_dir.h"
#include "testing/wait_until.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using desktop::Index;
using testing_support::Environment;
using testing_support::Service;
using testing_support::TempDir;
using testing_support::writeFile;

// A process started by a test from an environment of its own, in a process group of its own
// (what a shell starts ends with it), stopped and reaped by its id when the test ends.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv)
      : service_(Service::start(argv, Environment::isolated(), "/dev/null")) {}

  int pid() const { return static_cast<int>(service_.pid()); }
  void stop() { service_.stop(); }
  // Waits (a bounded time) until the process runs `program`, for starts through a script.
  bool runs(const fs::path& program) const {
    const fs::path link = "/proc/" + std::to_string(pid()) + "/exe";
    return testing_support::waitUntil(
        [&] {
          std::error_code error;
          return fs::read_symlink(link, error) == program;
        },
        std::chrono::seconds(5));
  }

 private:
  Service service_;
};

class DesktopApplicationsTest : public testing::Test {
 protected:
  TempDir temp;
  fs::path root = fs::canonical(temp.path());
  fs::path first = root / "data1/applications";
  fs::path second = root / "data2/applications";
  fs::path bin = root / "bin";  // on the tests' PATH: a shared folder

  void SetUp() override {
    for (const fs::path& folder : {first, second, bin, root / "home"}) fs::create_directories(folder);
  }

  DesktopFolders folders(const std::string& locale = "") const {
    return DesktopFolders{
        {first.string(), second.string()}, locale, bin.string() + ":/usr/bin:/bin", (root / "home").string()};
  }

  // A copy of the probe program at `relative`.
  fs::path install(const std::string& relative) const {
    const fs::path target = root / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(testing_support::program("desktop_probe"), target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return target;
  }
  fs::path script(const std::string& relative, const fs::path& runs) const {
    const fs::path target = root / relative;
    fs::create_directories(target.parent_path());
    writeFile(target, "#!/bin/sh\nexec '" + runs.string() + "' \"$@\"\n");
    fs::permissions(target, fs::perms::owner_all);
    return target;
  }
  static fs::path entry(const fs::path& folder, const std::string& file, const std::string& name,
                        const std::string& exec, const std::string& more = "") {
    const fs::path path = folder / file;
    fs::create_directories(path.parent_path());
    writeFile(path, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + more);
    return path;
  }
  static std::optional<std::string> nameOf(DesktopApplications& apps, int pid) {
    const std::optional<DesktopApplication> app = apps.applicationOf(pid);
    return app ? std::optional<std::string>(app->name) : std::nullopt;
  }
};

TEST_F(DesktopApplicationsTest, EveryProcessOfAnInstalledProgramIsItsApplication) {
  const fs::path program = install("opt/probe/probe");
  const fs::path file =
      entry(first, "kavri-probe.desktop", "Probe", program.string() + " %U", "Name[de]=Sonde\n");
  Child one({program.string()}), two({program.string(), "--type=renderer"});
  auto apps = desktopApplications(folders());
  const DesktopApplication expected{file.string(), "kavri-probe", "Probe"};
  EXPECT_EQ(apps->applicationOf(one.pid()), expected);
  EXPECT_EQ(apps->applicationOf(two.pid()), expected);
  EXPECT_EQ(apps->applicationOf(one.pid()), expected) << "asked again";
  EXPECT_EQ(apps->nameOf(file.string()), "Probe");
  EXPECT_EQ(desktopApplications(folders("de_DE.UTF-8"))->applicationOf(one.pid())->name, "Sonde");
}

TEST_F(DesktopApplicationsTest, TheEnvironmentNamesTheFoldersAndTheLocale) {
  const fs::path program = install("opt/probe/probe");
  const fs::path file = entry(root / "home/data/applications", "kavri-probe.desktop", "Probe",
                              program.string(), "Name[de]=Sonde\nName[de_AT]=Sonde (AT)\n");
  entry(first, "kavri-probe.desktop", "Later", program.string());
  // This process's own environment, as the programs' start-up reads it.
  Environment environment = Environment::isolated();
  environment.set("XDG_DATA_HOME", (root / "home/data").string())
      .set("XDG_DATA_DIRS", (root / "data1").string())
      .set("LANG", "de_DE.UTF-8");
  environment.applyToThisProcess();
  Child child({program.string()});

  EXPECT_EQ(nameOf(*systemDesktopApplications(), child.pid()), "Sonde");
  auto paths = systemProcessPaths();
  EXPECT_EQ(paths->applicationPath(child.pid()), file.string());
  EXPECT_EQ(paths->displayName(file.string()), "Sonde");
  ::setenv("LC_MESSAGES", "de_AT.UTF-8", 1);  // before LANG
  EXPECT_EQ(nameOf(*systemDesktopApplications(), child.pid()), "Sonde (AT)");
  ::setenv("LC_ALL", "C", 1);  // before both
  EXPECT_EQ(nameOf(*systemDesktopApplications(), child.pid()), "Probe");
  for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "LANG", "LC_ALL", "LC_MESSAGES"})
    ::unsetenv(name);
}

// Debian's chromium: /usr/bin/chromium is a script that runs /usr/lib/chromium/chromium.
TEST_F(DesktopApplicationsTest, AWrapperScriptNamesTheFolderItRunsFrom) {
  const fs::path program = install("lib/wrapped/wrapped");
  const fs::path helper = install("lib/wrapped/crash_handler");
  script("bin/wrapped", program);
  entry(first, "wrapped.desktop", "Wrapped Browser", "wrapped %U");
  Child browser({(bin / "wrapped").string()}), handler({helper.string()});
  ASSERT_TRUE(browser.runs(program));
  auto apps = desktopApplications(folders());
  EXPECT_EQ(nameOf(*apps, browser.pid()), "Wrapped Browser");
  EXPECT_EQ(nameOf(*apps, handler.pid()), "Wrapped Browser");
}

// Chrome: /usr/bin/google-chrome-stable links to the script /opt/google/chrome/google-chrome,
// which runs /opt/google/chrome/chrome.
TEST_F(DesktopApplicationsTest, ALinkedProgramNamesTheFolderItLinksTo) {
  const fs::path program = install("opt/vendor/linked/linked");
  const fs::path launcher = script("opt/vendor/linked/linked-launcher", program);
  fs::create_symlink(launcher, bin / "linked-stable");
  entry(first, "linked.desktop", "Linked Browser", "linked-stable %U");
  Child child({(bin / "linked-stable").string()});
  ASSERT_TRUE(child.runs(program));
  EXPECT_EQ(nameOf(*desktopApplications(folders()), child.pid()), "Linked Browser");
}

TEST_F(DesktopApplicationsTest, ProgramsWithoutAnEntryBelongToNone) {
  const fs::path program = install("opt/probe/probe");
  const fs::path plain = install("plain/probe");
  entry(first, "kavri-probe.desktop", "Probe", program.string());
  // Entries that run shells, or through env, name no shell.
  entry(first, "shelled.desktop", "Shelled", "sh -c \"" + program.string() + "\"");
  entry(first, "env-shelled.desktop", "Env Shelled", "env A=1 /bin/bash -c x");
  entry(first, "runs-dash.desktop", "Dash", "/usr/bin/dash -c true");
  Child unlisted({plain.string()}), shell({"/bin/sh", "-c", "sleep 30; true"}), sleeper({"/bin/sleep", "30"});
  auto apps = desktopApplications(folders());
  EXPECT_EQ(apps->applicationOf(unlisted.pid()), std::nullopt);
  EXPECT_EQ(apps->applicationOf(shell.pid()), std::nullopt);
  EXPECT_EQ(apps->applicationOf(sleeper.pid()), std::nullopt);
  EXPECT_EQ(apps->applicationOf(::getpid()), std::nullopt) << "the test program itself";
}

TEST_F(DesktopApplicationsTest, EnvAndItsAssignmentsAreSkipped) {
  const fs::path program = install("opt/envprog/envprog");
  entry(first, "envprog.desktop", "Env Program",
        "env KAVRI_TEST=1 -u HOME " + program.string() + " --flag %F");
  Child child({program.string()});
  EXPECT_EQ(nameOf(*desktopApplications(folders()), child.pid()), "Env Program");
}

TEST_F(DesktopApplicationsTest, TheEarlierFolderHoldsAnIdAndWinsTies) {
  const fs::path program = install("opt/dup/dup");
  entry(first, "kavri-dup.desktop", "First", program.string());
  entry(second, "kavri-dup.desktop", "Second", program.string());
  entry(second, "a-kavri-other.desktop", "Other", program.string());  // sorts first, but in a later folder
  Child child({program.string()});
  auto apps = desktopApplications(folders());
  EXPECT_EQ(nameOf(*apps, child.pid()), "First");
  EXPECT_EQ(apps->nameOf((second / "kavri-dup.desktop").string()), std::nullopt) << "hidden by the first";
  EXPECT_EQ(apps->nameOf((second / "a-kavri-other.desktop").string()), "Other");
}

TEST_F(DesktopApplicationsTest, HiddenEntriesAreDeletedAndHideLaterOnes) {
  const fs::path hidden = install("opt/hidden/hidden");
  const fs::path shown = install("opt/shown/shown");
  entry(first, "kavri-hidden.desktop", "Hidden", hidden.string(), "Hidden=true\n");
  entry(second, "kavri-hidden.desktop", "Hidden Later", hidden.string());
  entry(second, "kavri-shown.desktop", "Shown", shown.string(), "Hidden=false\n");
  entry(first, "kavri-link.desktop", "Link", shown.string(), "Type=Link\n");  // not an application
  Child one({hidden.string()}), two({shown.string()});
  auto apps = desktopApplications(folders());
  EXPECT_EQ(apps->applicationOf(one.pid()), std::nullopt);
  EXPECT_EQ(nameOf(*apps, two.pid()), "Shown");
}

TEST_F(DesktopApplicationsTest, SubfoldersGiveIdsWithDashes) {
  const fs::path program = install("opt/sub/sub");
  const fs::path file = entry(first, "vendor/kavri-sub.desktop", "Sub", program.string());
  Child child({program.string()});
  EXPECT_EQ(desktopApplications(folders())->applicationOf(child.pid()),
            (DesktopApplication{file.string(), "vendor-kavri-sub", "Sub"}));
}

TEST_F(DesktopApplicationsTest, AProcessThatEndedBelongsToNone) {
  const fs::path program = install("opt/probe/probe");
  entry(first, "kavri-probe.desktop", "Probe", program.string());
  Child child({program.string()});
  auto apps = desktopApplications(folders());
  const int pid = child.pid();
  EXPECT_EQ(nameOf(*apps, pid), "Probe");
  child.stop();
  EXPECT_EQ(apps->applicationOf(pid), std::nullopt);
  EXPECT_EQ(apps->applicationOf(0), std::nullopt);
  EXPECT_EQ(apps->applicationOf(-5), std::nullopt);
}

TEST_F(DesktopApplicationsTest, ChangedFoldersAreReadAgain) {
  const fs::path program = install("opt/probe/probe");
  Child child({program.string()});
  auto apps = desktopApplications(folders());
  EXPECT_EQ(apps->applicationOf(child.pid()), std::nullopt);
  const fs::path file = entry(second, "late/kavri-probe.desktop", "Installed Later", program.string());
  EXPECT_EQ(nameOf(*apps, child.pid()), "Installed Later");
  entry(first, "late-kavri-probe.desktop", "Overridden", program.string());
  EXPECT_EQ(nameOf(*apps, child.pid()), "Overridden");
  fs::remove(first / "late-kavri-probe.desktop");
  fs::remove(file);
  EXPECT_EQ(apps->applicationOf(child.pid()), std::nullopt);
}

TEST_F(DesktopApplicationsTest, HostileEntryFilesAreSurvived) {
  const fs::path program = install("opt/probe/probe");
  entry(first, "kavri-probe.desktop", "Probe", program.string());
  writeFile(first / "huge.desktop", "[Desktop Entry]\nType=Application\nName=Huge\nExec=" + program.string() +
                                        " " + std::string(desktop::maxEntryBytes * 2, 'x') + "\n");
  std::string binary(5000, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 131 % 256);
  writeFile(first / "binary.desktop", binary);
  writeFile(first / "malformed.desktop", "[Desktop Entry\n=\nName\n[[]]\nType=Application=x\n\\\n");
  ASSERT_EQ(::mkfifo((first / "fifo.desktop").c_str(), 0600), 0);
  fs::create_symlink(first / "loop-b.desktop", first / "loop-a.desktop");
  fs::create_symlink(first / "loop-a.desktop", first / "loop-b.desktop");
  fs::create_symlink("/dev/zero", first / "zero.desktop");
  fs::create_symlink(first, first / "folder-loop");
  fs::create_directories(first / "empty.desktop");
  Child child({program.string()});
  auto apps = desktopApplications(folders());
  EXPECT_EQ(nameOf(*apps, child.pid()), "Probe");
  const Index index(folders());
  // The huge entry's Exec line lies past the bound: it is an entry that runs nothing.
  EXPECT_EQ(index.size(), 2u);
  EXPECT_TRUE(index.byId("huge"));
}

// A made-up process file system: what a process of a sandbox or an app scope shows.
class MadeUpProcessesTest : public DesktopApplicationsTest {
 protected:
  fs::path proc = root / "proc";

  DesktopFolders madeUp() const {
    DesktopFolders made = folders();
    made.proc = proc.string();
    return made;
  }
  void process(int pid, int parent, unsigned long long start, const fs::path& exe,
               const std::string& cgroup = "0::/") {
    const fs::path dir = proc / std::to_string(pid);
    fs::create_directories(dir);
    std::string stat = std::to_string(pid) + " (a) b) S " + std::to_string(parent);
    for (int field = 5; field <= 21; ++field) stat += " 0";
    writeFile(dir / "stat", stat + " " + std::to_string(start) + " 0 0\n");
    fs::remove(dir / "exe");
    fs::create_symlink(exe, dir / "exe");
    writeFile(dir / "cgroup", cgroup + "\n");
  }
  std::string appScope(const std::string& unit) const {
    return "0::/user.slice/user-1000.slice/user@1000.service/app.slice/" + unit;
  }
};

TEST_F(MadeUpProcessesTest, AFlatpakBelongsToItsIdOnly) {
  const fs::path program = install("opt/probe/probe");
  entry(first, "org.example.Flat.desktop", "Flat", "/usr/bin/flatpak run org.example.Flat");
  entry(first, "kavri-probe.desktop", "Probe", program.string());
  process(10, 1, 5, "/app/bin/flat");
  fs::create_directories(proc / "10/root");
  writeFile(proc / "10/root/.flatpak-info", "[Application]\nname=org.example.Flat\nruntime=x\n");
  process(11, 1, 5, program);  // a sandbox of an app without an entry, running a host path
  fs::create_directories(proc / "11/root");
  writeFile(proc / "11/root/.flatpak-info", "[Application]\nname=org.example.Unlisted\n");
  auto apps = desktopApplications(madeUp());
  EXPECT_EQ(nameOf(*apps, 10), "Flat");
  EXPECT_EQ(apps->applicationOf(11), std::nullopt);
}

TEST_F(MadeUpProcessesTest, ASnapBelongsToItsSnapAndApp) {
  entry(first, "kavri_browser.desktop", "Snapped", "env BAMF=1 /snap/bin/kavri.browser %U");
  process(20, 1, 5, "/snap/kavri/12/usr/lib/browser/browser",
          appScope("snap.kavri.browser-0f3ac7c1-8b4e-4c6d-9a1e-2f0b7c9d5e11.scope"));
  process(21, 1, 5, "/snap/kavri/12/usr/lib/browser/browser", "1:name=systemd:/snap.kavri.browser.service");
  auto apps = desktopApplications(madeUp());
  EXPECT_EQ(nameOf(*apps, 20), "Snapped");
  EXPECT_EQ(nameOf(*apps, 21), "Snapped");
}

TEST_F(MadeUpProcessesTest, AnAppScopeNamesTheProgramItWasStartedWith) {
  const fs::path java = install("jre/bin/java-like");  // matches no entry by its path
  const fs::path shell = "/usr/bin/dash";
  entry(first, "kavri-scoped.desktop", "Scoped", "kavri-scoped-launcher");
  const std::string unit = appScope("app-gnome-kavri\\x2dscoped-4242.scope");
  process(30, 1, 5, java, unit);    // the first process of the scope
  process(31, 30, 6, java, unit);   // another process of the same program
  process(32, 30, 7, shell, unit);  // a shell started from it, as in a terminal's scope
  process(33, 32, 8, java, unit);   // the program again, below that shell
  process(34, 1, 9, java, appScope("app-gnome-kavri\\x2dunknown-4243.scope"));
  auto apps = desktopApplications(madeUp());
  EXPECT_EQ(nameOf(*apps, 30), "Scoped");
  EXPECT_EQ(nameOf(*apps, 31), "Scoped");
  EXPECT_EQ(apps->applicationOf(32), std::nullopt);
  EXPECT_EQ(nameOf(*apps, 33), "Scoped");
  EXPECT_EQ(apps->applicationOf(34), std::nullopt);
}

TEST_F(MadeUpProcessesTest, AnAppScopeBreaksTiesButNeverOverridesTheExecutable) {
  const fs::path program = install("opt/tie/tie");
  const fs::path other = install("opt/other/other");
  entry(first, "a-tie.desktop", "A Tie", program.string());
  entry(first, "b-tie.desktop", "B Tie", program.string());
  entry(first, "kavri-other.desktop", "Other", other.string());
  process(40, 1, 5, program);
  process(41, 1, 5, program, appScope("app-b\\x2dtie-77.scope"));
  process(42, 1, 5, program, appScope("app-gnome-kavri\\x2dother-78.scope"));  // a terminal's, say
  auto apps = desktopApplications(madeUp());
  EXPECT_EQ(nameOf(*apps, 40), "A Tie");
  EXPECT_EQ(nameOf(*apps, 41), "B Tie");
  EXPECT_EQ(nameOf(*apps, 42), "A Tie");
}

TEST_F(MadeUpProcessesTest, AnswersAreKeptPerStartTime) {
  const fs::path program = install("opt/probe/probe");
  const fs::path plain = install("plain/plain");
  entry(first, "kavri-probe.desktop", "Probe", program.string());
  process(50, 1, 100, program);
  auto apps = desktopApplications(madeUp());
  EXPECT_EQ(nameOf(*apps, 50), "Probe");
  process(50, 1, 100, plain);  // the same process: its answer stands
  EXPECT_EQ(nameOf(*apps, 50), "Probe");
  process(50, 1, 101, plain);  // the pid taken by a new process
  EXPECT_EQ(apps->applicationOf(50), std::nullopt);
  fs::remove_all(proc / "50");
  EXPECT_EQ(apps->applicationOf(50), std::nullopt);
}

TEST_F(MadeUpProcessesTest, AProgramReplacedWhileRunningKeepsItsApplication) {
  const fs::path program = install("opt/probe/probe");
  entry(first, "kavri-probe.desktop", "Probe", program.string());
  process(60, 1, 5, program.string() + " (deleted)");
  EXPECT_EQ(nameOf(*desktopApplications(madeUp()), 60), "Probe");
}

// The real entry of Debian's chromium against the path its processes run.
TEST(RealEntriesTest, DebiansChromiumIsTheChromiumWebBrowser) {
  const std::string entryFile = "/usr/share/applications/chromium.desktop";
  KAVRI_NEEDS_SERVICE(
      fs::exists(entryFile) && fs::exists("/usr/lib/chromium/chromium") && fs::exists("/usr/bin/chromium")
          ? std::nullopt
          : std::optional<std::string>("Debian's chromium package is not installed"),
      true);
  const Index index(DesktopFolders{{"/usr/share/applications"}, "", "/usr/bin:/bin", "/root"});
  for (const char* executable : {"/usr/lib/chromium/chromium", "/usr/lib/chromium/chrome_crashpad_handler"}) {
    EXPECT_EQ(index.byExecutable(executable),
              (DesktopApplication{entryFile, "chromium", "Chromium Web Browser"}))
        << executable;
  }
  EXPECT_EQ(index.byExecutable(fs::canonical("/bin/sh").string()), std::nullopt);
  if (fs::exists("/usr/share/applications/python3.11.desktop") && fs::exists("/usr/bin/python3.11")) {
    EXPECT_EQ(index.byExecutable("/usr/bin/python3.11"), std::nullopt) << "an interpreter is no application";
  }
}

// The processes below `pid` (its children, theirs, ...), from the parents /proc gives.
std::vector<int> descendantsOf(int pid) {
  std::multimap<int, int> children;
  for (const fs::directory_entry& item : fs::directory_iterator("/proc")) {
    const std::string name = item.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing_support::readFile(item.path() / "stat");  // "" once gone
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2)
      children.emplace(parent, std::stoi(name));
  }
  std::vector<int> found, pending{pid};
  while (!pending.empty()) {
    const int next = pending.back();
    pending.pop_back();
    const auto [from, to] = children.equal_range(next);
    for (auto it = from; it != to; ++it) {
      found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
}

// A real Chromium: its main, zygote, renderer and utility processes all run one executable
// started through the /usr/bin/chromium script, and all are the one application.
TEST(RealEntriesTest, EveryProcessOfARunningChromiumIsTheChromiumWebBrowser) {
  const fs::path executable = "/usr/lib/chromium/chromium";
  KAVRI_NEEDS_SERVICE(fs::exists("/usr/share/applications/chromium.desktop") && fs::exists(executable) &&
                              ::access(testing_support::chromiumProgram().c_str(), X_OK) == 0
                          ? std::nullopt
                          : std::optional<std::string>("Debian's chromium package is not installed"),
                      true);
  TempDir home;
  Environment environment = Environment::isolated();
  environment.set("HOME", home.path().string());
  Service browser = Service::start({testing_support::chromiumProgram(), "--headless=new", "--no-sandbox",
                                    "--disable-gpu", "--disable-background-networking", "--no-first-run",
                                    "--user-data-dir=" + (home / "profile").string(), "about:blank"},
                                   environment, home / "log");
  const auto processes = [&] {
    std::vector<int> all = descendantsOf(static_cast<int>(browser.pid()));
    all.push_back(static_cast<int>(browser.pid()));
    return all;
  };
  const auto runsChromium = [&](int pid) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == executable;
  };
  // The main process, its zygotes and a renderer for the page.
  const bool started = testing_support::waitUntil(
      [&] {
        const std::vector<int> all = processes();
        return std::count_if(all.begin(), all.end(), runsChromium) >= 4;
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(started) << "Chromium did not start within 20 s: " << browser.log();

  auto apps =
      desktopApplications(DesktopFolders{{"/usr/share/applications"}, "", "/usr/bin:/bin", home.path()});
  int named = 0;
  for (int pid : processes()) {
    if (!runsChromium(pid)) continue;  // a process that ended or is still starting
    const std::optional<DesktopApplication> app = apps->applicationOf(pid);
    if (!app && !runsChromium(pid)) continue;  // it ended while it was read
    EXPECT_EQ(app, (DesktopApplication{"/usr/share/applications/chromium.desktop", "chromium",
                                       "Chromium Web Browser"}))
        << "process " << pid;
    ++named;
  }
  EXPECT_GE(named, 4);
  browser.stop();
}

}  // namespace
}  // namespace platform
