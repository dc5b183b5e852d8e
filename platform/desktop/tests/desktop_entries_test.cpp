// The texts the desktop-application rule reads: entry files, Exec lines, cgroup lists, sandbox
// descriptions; and the table of the browsers' Linux forms.

#include "platform/desktop/desktop_entries.h"
#include "platform/desktop/entry_index.h"
#include "platform/desktop/sandbox_ids.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/process_paths.h"

namespace platform::desktop {
namespace {

TEST(LocaleKeysTest, DropTheEncodingAndGoFromMostToLeastSpecific) {
  EXPECT_EQ(localeKeys("de_DE.UTF-8@euro"),
            (std::vector<std::string>{"de_DE@euro", "de_DE", "de@euro", "de"}));
  EXPECT_EQ(localeKeys("pt_BR.UTF-8"), (std::vector<std::string>{"pt_BR", "pt"}));
  EXPECT_EQ(localeKeys("sr@latin"), (std::vector<std::string>{"sr@latin", "sr"}));
  EXPECT_EQ(localeKeys("fr"), (std::vector<std::string>{"fr"}));
  for (const char* none : {"", "C", "POSIX", "C.UTF-8", "_DE", ".UTF-8"})
    EXPECT_TRUE(localeKeys(none).empty()) << none;
}

struct NameCase {
  std::string locale;
  std::string text;
  std::optional<std::string> name;
};

class EntryNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(EntryNameTest, IsTheBestLocalizedNameElseTheName) {
  EXPECT_EQ(parseEntry(GetParam().text, localeKeys(GetParam().locale)).name, GetParam().name);
}

const std::string names =
    "[Desktop Entry]\nName=Plain\nName[de]=Deutsch\nName[de_AT]=Österreich\nName[sr@latin]=Latinica\n"
    "Name[sr]=Ћирилица\n";

INSTANTIATE_TEST_SUITE_P(
    Locales, EntryNameTest,
    testing::Values(NameCase{"", names, "Plain"}, NameCase{"de_DE.UTF-8", names, "Deutsch"},
                    NameCase{"de_AT.UTF-8", names, "Österreich"}, NameCase{"de_AT@euro", names, "Österreich"},
                    NameCase{"sr_RS@latin", names, "Latinica"}, NameCase{"sr_RS", names, "Ћирилица"},
                    NameCase{"ja_JP.UTF-8", names, "Plain"},
                    // An unusable translation gives way to the next key, then to Name.
                    NameCase{"de_DE", "[Desktop Entry]\nName=Plain\nName[de]=\xff\xfe\n", "Plain"},
                    NameCase{"de_DE", "[Desktop Entry]\nName=Plain\nName[de]=\n", "Plain"},
                    NameCase{"", "[Desktop Entry]\nName=\xc0\xaf\n", std::nullopt},
                    NameCase{"", "[Desktop Entry]\nName=Two\\nLines\n", std::nullopt},
                    // Escapes, spaces round '=', comments and other groups.
                    NameCase{"", "# c\n[Desktop Entry]\n  Name = A\\sB\\\\C \n", "A B\\C "},
                    NameCase{"", "[Desktop Action new]\nName=Action\n[Desktop Entry]\nName=Main\n", "Main"},
                    NameCase{"", "[Desktop Entry]\nName=First\n[Desktop Action x]\nName=Later\n", "First"},
                    NameCase{"", "Name=Outside\n[Other]\nName=Other\n", std::nullopt},
                    NameCase{"", "[Desktop Entry]\r\nName=Windows\r\n", "Windows"}));

TEST(EntryTest, ReadsTheKeysTheRuleUses) {
  const Entry entry = parseEntry(
      "[Desktop Entry]\nType = Application "
      "\nName=X\nExec=/usr/bin/x\\s%U\nTryExec=x\nNoDisplay=true\nHidden=false\n"
      "Exec[de]=/usr/bin/translated\n",
      {});
  EXPECT_TRUE(entry.application);
  EXPECT_FALSE(entry.hidden);
  EXPECT_TRUE(entry.noDisplay);
  EXPECT_EQ(entry.exec, "/usr/bin/x %U");
  EXPECT_EQ(entry.tryExec, "x");
  EXPECT_FALSE(parseEntry("[Desktop Entry]\nType=Link\nName=L\n", {}).application);
  EXPECT_TRUE(parseEntry("[Desktop Entry]\nType=Application\nHidden=true\n", {}).hidden);
}

struct ExecCase {
  std::string exec;
  std::optional<std::string> program;
};

class ExecProgramTest : public testing::TestWithParam<ExecCase> {};

TEST_P(ExecProgramTest, IsTheFirstWordOfTheProgramItself) {
  EXPECT_EQ(execProgram(GetParam().exec), GetParam().program) << GetParam().exec;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ExecProgramTest,
    testing::Values(
        ExecCase{"/usr/bin/chromium %U", "/usr/bin/chromium"}, ExecCase{"vim %F", "vim"},
        ExecCase{"  firefox-esr   %u  ", "firefox-esr"},
        ExecCase{"\"/opt/My App/bin/app\" --x", "/opt/My App/bin/app"},
        ExecCase{"\"/opt/q\\\"uote\\\\d\" %f", "/opt/q\"uote\\d"},
        ExecCase{"'/opt/single quoted/app'", "/opt/single quoted/app"},
        ExecCase{"/opt/100%%/app", "/opt/100%/app"}, ExecCase{"%U /usr/bin/app", "/usr/bin/app"},
        ExecCase{"env A=1 B=2 /usr/bin/app %U", "/usr/bin/app"},
        ExecCase{"env -u DISPLAY -i A=1 -- app", "app"}, ExecCase{"A=1 app", "app"},
        ExecCase{"env BAMF_DESKTOP_FILE_HINT=/x.desktop /snap/bin/chromium %U", "/snap/bin/chromium"},
        // Shells, interpreters and launchers run some other program.
        ExecCase{"sh -c \"exec app\"", std::nullopt}, ExecCase{"/bin/bash -c x", std::nullopt},
        ExecCase{"env A=1 sh -c x", std::nullopt}, ExecCase{"python3 /usr/share/app/app.py", std::nullopt},
        ExecCase{"/usr/bin/python3.11", std::nullopt}, ExecCase{"perl5.36 x", std::nullopt},
        ExecCase{"/usr/bin/flatpak run org.chromium.Chromium", std::nullopt},
        ExecCase{"env -S 'app x'", std::nullopt}, ExecCase{"env", std::nullopt},
        ExecCase{"env A=1", std::nullopt},
        // Broken lines.
        ExecCase{"", std::nullopt}, ExecCase{"   ", std::nullopt}, ExecCase{"\"/unclosed", std::nullopt},
        ExecCase{"'/unclosed", std::nullopt}, ExecCase{"/opt/%f/app", std::nullopt},
        ExecCase{"\"\"", std::nullopt}, ExecCase{std::string("/opt/a\0b", 8), std::nullopt}));

TEST(RunsOtherProgramsTest, KnowsShellsInterpretersAndLaunchersByName) {
  for (const char* runner :
       {"sh", "dash", "bash", "python3", "python3.11", "perl", "java", "env", "flatpak", "snap"})
    EXPECT_TRUE(runsOtherPrograms(runner)) << runner;
  for (const char* program : {"chromium", "chrome", "vim.basic", "brave", "shotwell", "parecord", ""})
    EXPECT_FALSE(runsOtherPrograms(program)) << program;
}

struct ScopeCase {
  std::string cgroup;
  std::optional<std::string> snap;
  std::vector<std::string> ids;
};

class ScopeTest : public testing::TestWithParam<ScopeCase> {};

TEST_P(ScopeTest, NamesTheSandboxOrTheAppScope) {
  const Scope scope = scopeOf(GetParam().cgroup);
  EXPECT_EQ(scope.snapId, GetParam().snap) << GetParam().cgroup;
  EXPECT_EQ(scope.appIds, GetParam().ids) << GetParam().cgroup;
  EXPECT_EQ(scope.appScope.empty(), GetParam().ids.empty());
}

const std::string user = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";

INSTANTIATE_TEST_SUITE_P(
    Cgroups, ScopeTest,
    testing::Values(
        ScopeCase{user + "snap.chromium.chromium-0f3ac7c1-8b4e-4c6d-9a1e-2f0b7c9d5e11.scope",
                  "chromium_chromium",
                  {}},
        ScopeCase{user + "snap.chromium.chromium.0f3ac7c1-8b4e-4c6d-9a1e-2f0b7c9d5e11.scope",
                  "chromium_chromium",
                  {}},
        ScopeCase{"1:name=systemd:/system.slice/snap.brave.brave.service\n", "brave_brave", {}},
        ScopeCase{user + "snap.chromium_work.chromium-0f3ac7c1-8b4e-4c6d-9a1e-2f0b7c9d5e11.scope",
                  "chromium+work_chromium",
                  {}},
        ScopeCase{user + "snap.chromium.hook.configure-0f3ac7c1-8b4e-4c6d-9a1e-2f0b7c9d5e11.scope",
                  std::nullopt,
                  {}},
        ScopeCase{user + "app-gnome-org.gnome.Terminal-4711.scope",
                  std::nullopt,
                  {"org.gnome.Terminal", "org.gnome.Terminal-4711", "gnome-org.gnome.Terminal",
                   "gnome-org.gnome.Terminal-4711"}},
        ScopeCase{user + "app-gnome-google\\x2dchrome-4711.scope",
                  std::nullopt,
                  {"google-chrome", "google-chrome-4711", "gnome-google-chrome", "gnome-google-chrome-4711"}},
        ScopeCase{user + "app-org.chromium.Chromium-4711.scope",
                  std::nullopt,
                  {"4711", "org.chromium.Chromium", "org.chromium.Chromium-4711"}},
        ScopeCase{user + "app-kde-org.kde.konsole@0a1b2c.service",
                  std::nullopt,
                  {"org.kde.konsole", "kde-org.kde.konsole"}},
        ScopeCase{user + "app-gnome-chromium-4711.scope/tab-1.scope",
                  std::nullopt,
                  {"chromium", "chromium-4711", "gnome-chromium", "gnome-chromium-4711"}},
        // Not the desktop's: a terminal's slice, a plain service, nothing.
        ScopeCase{user + "app-org.gnome.Terminal.slice/vte-spawn-1.scope", std::nullopt, {}},
        ScopeCase{"0::/system.slice/cron.service", std::nullopt, {}}, ScopeCase{"0::/", std::nullopt, {}},
        ScopeCase{"", std::nullopt, {}}, ScopeCase{"garbage", std::nullopt, {}},
        ScopeCase{"0::/app-.scope", std::nullopt, {}}, ScopeCase{"0::/snap..", std::nullopt, {}}));

TEST(FlatpakIdTest, IsTheApplicationGroupsName) {
  EXPECT_EQ(flatpakId("[Application]\nname=org.chromium.Chromium\nruntime=x\n"), "org.chromium.Chromium");
  EXPECT_EQ(flatpakId("[Instance]\nname=other\n[Application]\n name = com.google.Chrome \n"),
            "com.google.Chrome");
  EXPECT_EQ(flatpakId("[Runtime]\nname=org.freedesktop.Platform\n"), std::nullopt);
  EXPECT_EQ(flatpakId("[Application]\nname=../../etc/passwd\n"), std::nullopt);
  EXPECT_EQ(flatpakId("[Application]\nname=\n"), std::nullopt);
  EXPECT_EQ(flatpakId(""), std::nullopt);
}

TEST(Utf8Test, AcceptsOnlyWellFormedText) {
  EXPECT_TRUE(isUtf8("Chromium 网页浏览器 🦊"));
  for (const std::string bad :
       {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"})
    EXPECT_FALSE(isUtf8(bad));
}

TEST(PathPartsTest, FolderAndFileName) {
  EXPECT_EQ(folderOf("/usr/lib/chromium/chromium"), "/usr/lib/chromium");
  EXPECT_EQ(folderOf("/chromium"), "/");
  EXPECT_EQ(fileNameOf("/usr/bin/chromium"), "chromium");
  EXPECT_EQ(fileNameOf("chromium"), "chromium");
}

TEST(SharedFoldersTest, HoldManyApplications) {
  const Index index(DesktopFolders{{}, "", "/usr/bin:/home/u/tools", "/home/u"});
  for (const char* shared :
       {"/", "/usr", "/opt", "/tmp", "/home", "/usr/bin", "/usr/lib", "/usr/libexec", "/usr/local/bin",
        "/usr/lib/x86_64-linux-gnu", "/snap/bin", "/home/u", "/home/u/.local/bin", "/home/u/tools"})
    EXPECT_TRUE(index.shared(shared)) << shared;
  for (const char* own : {"/usr/lib/chromium", "/opt/google/chrome", "/opt/brave.com", "/home/u/apps/x",
                          "/usr/lib/x86_64-linux-gnu/foo"})
    EXPECT_FALSE(index.shared(own)) << own;
}

TEST(BrowserFormsTest, EveryBrowserButArcHasItsLinuxIds) {
  EXPECT_EQ(std::vector<std::string_view>(desktopIdsOf("org.chromium.Chromium").begin(),
                                          desktopIdsOf("org.chromium.Chromium").end()),
            (std::vector<std::string_view>{"chromium", "chromium-browser", "org.chromium.Chromium",
                                           "chromium_chromium"}));
  const std::span<const std::string_view> chrome = desktopIdsOf("com.google.Chrome");
  EXPECT_EQ(std::vector<std::string_view>(chrome.begin(), chrome.end()),
            (std::vector<std::string_view>{"google-chrome", "com.google.Chrome"}));
  const std::span<const std::string_view> firefox = desktopIdsOf("org.mozilla.firefox");
  EXPECT_EQ(
      std::vector<std::string_view>(firefox.begin(), firefox.end()),
      (std::vector<std::string_view>{"firefox-esr", "firefox", "org.mozilla.firefox", "firefox_firefox"}));
  EXPECT_TRUE(desktopIdsOf("company.thebrowser.Browser").empty());
  EXPECT_TRUE(desktopIdsOf("org.example.Unknown").empty());
  std::set<std::string_view> seen;
  for (const char* bundle :
       {"com.google.Chrome", "com.google.Chrome.beta", "com.google.Chrome.canary", "com.microsoft.edgemac",
        "com.brave.Browser", "com.vivaldi.Vivaldi", "org.chromium.Chromium", "org.mozilla.firefox"}) {
    EXPECT_FALSE(desktopIdsOf(bundle).empty()) << bundle;
    for (std::string_view id : desktopIdsOf(bundle)) EXPECT_TRUE(seen.insert(id).second) << id << " twice";
  }
}

struct BundleCase {
  std::string executable;
  std::optional<std::string> bundle;
};

class BundlePathTest : public testing::TestWithParam<BundleCase> {};

TEST_P(BundlePathTest, IsTheMacRuleOverTheBytes) {
  EXPECT_EQ(platform::bundlePath(GetParam().executable), GetParam().bundle);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BundlePathTest,
    testing::Values(BundleCase{"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                               "/Applications/Google Chrome.app"},
                    BundleCase{"/Applications/Host.app/Contents/Frameworks/Helper.app/Contents/MacOS/h",
                               "/Applications/Host.app"},
                    BundleCase{"/usr/bin/arecord", std::nullopt},
                    BundleCase{"/Applications/X.app", std::nullopt},
                    BundleCase{"/Applications/X.APP/x", std::nullopt},
                    BundleCase{std::string("/A/\xff.app/x"), std::string("/A/\xff.app")},
                    BundleCase{std::string("/A/B\0.app/x", 11), std::nullopt}));

}  // namespace
}  // namespace platform::desktop
