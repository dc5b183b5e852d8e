#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/process.h"
#include "testing/temp_dir.h"
#include "watcher/options.h"

namespace voxtrail {
namespace {

using Arguments = std::vector<std::string>;

struct OptionCase {
  Arguments arguments;
  const char* name;
  std::optional<std::string> value;
};

void PrintTo(const OptionCase& c, std::ostream* os) {
  for (const auto& a : c.arguments) *os << '"' << a << "\" ";
}

class OptionTest : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionTest, TakesTheArgumentAfterTheFirstExactMatch) {
  const OptionCase& c = GetParam();
  EXPECT_EQ(option(c.arguments, c.name), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionTest,
    testing::Values(OptionCase{{"voxtrail", "--log", "--debug"}, "--log", "--debug"},
                    OptionCase{{"voxtrail", "--replay"}, "--replay", std::nullopt},
                    OptionCase{{"voxtrail"}, "--replay", std::nullopt},
                    OptionCase{{"voxtrail", "--log", "a", "--log", "b"}, "--log", "a"},
                    OptionCase{{"voxtrail", "--log", "--log", "b"}, "--log", "--log"},
                    OptionCase{{"voxtrail", "--log", ""}, "--log", ""},
                    OptionCase{{"voxtrail", "--logs", "a"}, "--log", std::nullopt},
                    OptionCase{{"voxtrail", "--log=a"}, "--log", std::nullopt},
                    // The program path is an argument like the others.
                    OptionCase{{"--log", "x"}, "--log", "x"},
                    // Only the first occurrence counts, even when it is the last argument.
                    OptionCase{{"voxtrail", "--replay", "x", "--replay"}, "--replay", "x"},
                    OptionCase{{"voxtrail", "x", "--replay"}, "--replay", std::nullopt}));

TEST(FlagTest, IsTrueWhenAnyArgumentEqualsIt) {
  EXPECT_TRUE(flag({"voxtrail", "--log", "--debug"}, "--debug"));
  EXPECT_TRUE(flag({"--prompt"}, "--prompt"));
  EXPECT_FALSE(flag({"voxtrail", "--debugging", "-debug"}, "--debug"));
}

struct SecondsCase {
  std::string text;
  std::optional<double> seconds;
};

void PrintTo(const SecondsCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class SecondsTest : public testing::TestWithParam<SecondsCase> {};

TEST_P(SecondsTest, AcceptsOnlyAWholeFiniteNumberNotBelowZero) {
  const SecondsCase& c = GetParam();
  const std::optional<double> seconds = readSeconds(c.text);
  ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << '"' << c.text << '"';
  if (seconds) {
    EXPECT_EQ(*seconds, *c.seconds) << c.text;
    EXPECT_FALSE(std::signbit(*seconds)) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondsTest,
    testing::Values(SecondsCase{"10", 10}, SecondsCase{"0", 0}, SecondsCase{"-0", 0}, SecondsCase{"-0.0", 0},
                    SecondsCase{"1e1", 10}, SecondsCase{"2.5", 2.5}, SecondsCase{".5", 0.5},
                    SecondsCase{"+3", 3}, SecondsCase{"0x10", std::nullopt},
                    SecondsCase{"0X1p4", std::nullopt}, SecondsCase{"0x0", std::nullopt},
                    SecondsCase{"1e-400", 0}, SecondsCase{"", std::nullopt}, SecondsCase{" 1", std::nullopt},
                    SecondsCase{"\t1", std::nullopt}, SecondsCase{"\n1", std::nullopt},
                    SecondsCase{"\v1", std::nullopt}, SecondsCase{"\f1", std::nullopt},
                    SecondsCase{"\r1", std::nullopt}, SecondsCase{"1 ", std::nullopt},
                    SecondsCase{"-1", std::nullopt}, SecondsCase{"-1e-300", std::nullopt},
                    SecondsCase{"inf", std::nullopt}, SecondsCase{"infinity", std::nullopt},
                    SecondsCase{"nan", std::nullopt}, SecondsCase{"1e400", std::nullopt},
                    SecondsCase{"abc", std::nullopt}, SecondsCase{"1,5", std::nullopt},
                    SecondsCase{"1s", std::nullopt}, SecondsCase{std::string("1\0", 2), std::nullopt},
                    SecondsCase{"\xc2\xa0"
                                "1",
                                std::nullopt}));

// A locale with a decimal comma, compiled into a temporary folder when the system has none.
const char* germanNumbers(const testing_support::TempDir& dir) {
  if (const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return german;
  const auto made = testing_support::run(
      {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", (dir / "de_DE.UTF-8").string()});
  if (made.status != 0) return nullptr;
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
}

TEST(SecondsTest, TheProcessLocaleDoesNotChangeHowNumbersRead) {
  testing_support::TempDir dir;
  const char* german = germanNumbers(dir);
  if (!german) GTEST_SKIP() << "no locale with a decimal comma, and localedef could not make one";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  EXPECT_EQ(readSeconds("2.5"), 2.5);
  EXPECT_EQ(readSeconds("2,5"), std::nullopt);
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
}

TEST(ReadSettingsTest, NoArgumentsGiveTheDefaults) {
  const Settings settings = readSettings({"voxtrail"});
  EXPECT_EQ(settings.arguments, Arguments{"voxtrail"});
  EXPECT_FALSE(settings.debug);
  EXPECT_FALSE(settings.prompt);
  EXPECT_EQ(settings.probeClass, "kssMZb");
  EXPECT_EQ(settings.logPath, std::nullopt);
  EXPECT_EQ(settings.ignore, "");
  EXPECT_EQ(settings.only, std::nullopt);
}

TEST(ReadSettingsTest, ReadsEveryOption) {
  const Settings settings = readSettings(
      {"voxtrail", "--probe-class", "abc", "--strategy", "grid", "--prompt", "--log", "--debug"});
  EXPECT_TRUE(settings.debug);
  EXPECT_TRUE(settings.prompt);
  EXPECT_EQ(settings.probeClass, "abc");
  EXPECT_EQ(settings.logPath, "--debug");
  EXPECT_EQ(settings.only, "grid");
}

TEST(ReadSettingsTest, OptionsWithoutValueAreNotGiven) {
  const Settings strategy = readSettings({"voxtrail", "--strategy"});
  EXPECT_EQ(strategy.only, std::nullopt);
  const Settings probe = readSettings({"voxtrail", "--probe-class"});
  EXPECT_EQ(probe.probeClass, "kssMZb");
  const Settings log = readSettings({"voxtrail", "--log"});
  EXPECT_EQ(log.logPath, std::nullopt);
}

TEST(ReadSettingsTest, IgnoreKeepsOnlyTheParsedNameLowerCased) {
  EXPECT_EQ(readSettings({"voxtrail", "--ignore", "  Alice   SMITH (You) "}).ignore, "alice smith");
  EXPECT_EQ(readSettings({"voxtrail", "--ignore", "ÉMILE Ångström"}).ignore, "émile ångström");
  EXPECT_EQ(readSettings({"voxtrail", "--ignore"}).ignore, "");
}

struct ModeCase {
  Arguments arguments;
  Mode::Kind kind;
  std::string path;
  double seconds;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  for (const auto& a : c.arguments) *os << '"' << a << "\" ";
}

class ChooseModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(ChooseModeTest, ReplayWinsThenSnapshotThenLive) {
  const ModeCase& c = GetParam();
  Arguments arguments{"voxtrail"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const Mode mode = chooseMode(readSettings(arguments));
  EXPECT_EQ(mode.kind, c.kind);
  EXPECT_EQ(mode.path, c.path);
  EXPECT_EQ(mode.seconds, c.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseModeTest,
    testing::Values(ModeCase{{}, Mode::Kind::live, "", 0},
                    ModeCase{{"--replay", "a", "--snapshot", "b"}, Mode::Kind::replay, "a", 0},
                    ModeCase{{"--replay", "--snapshot", "b"}, Mode::Kind::replay, "--snapshot", 0},
                    ModeCase{{"--snapshot", "b", "--replay"}, Mode::Kind::record, "b", 10},
                    ModeCase{{"--snapshot", "b"}, Mode::Kind::record, "b", 10},
                    ModeCase{{"--snapshot", "b", "--seconds"}, Mode::Kind::record, "b", 10},
                    ModeCase{{"--seconds", "0", "--snapshot", "b"}, Mode::Kind::record, "b", 0},
                    ModeCase{{"--snapshot", "b", "--seconds", "-0"}, Mode::Kind::record, "b", 0},
                    ModeCase{{"--snapshot", "b", "--seconds", "1e1"}, Mode::Kind::record, "b", 10},
                    ModeCase{{"--snapshot", "b", "--seconds", "-1"}, Mode::Kind::badSeconds, "b", 0},
                    ModeCase{{"--snapshot", "b", "--seconds", "nan"}, Mode::Kind::badSeconds, "b", 0},
                    // The length is read only for a recording.
                    ModeCase{{"--seconds", "-1"}, Mode::Kind::live, "", 0},
                    ModeCase{
                        {"--replay", "a", "--snapshot", "b", "--seconds", "x"}, Mode::Kind::replay, "a", 0},
                    ModeCase{{"--snapshot"}, Mode::Kind::live, "", 0}));

// "--help" and "--version" count only where no valued option takes them as its value.
struct InfoCase {
  Arguments arguments;  // after the program
  Info info;
};

void PrintTo(const InfoCase& c, std::ostream* os) {
  for (const auto& a : c.arguments) *os << '"' << a << "\" ";
}

class InfoRequestTest : public testing::TestWithParam<InfoCase> {};

TEST_P(InfoRequestTest, CountsOnlyWhereNoOptionTakesIt) {
  Arguments arguments = {"voxtrail"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  EXPECT_EQ(infoRequest(arguments, valuedOptions()), GetParam().info);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, InfoRequestTest,
                         testing::Values(InfoCase{{}, Info::none}, InfoCase{{"--help"}, Info::help},
                                         InfoCase{{"--version"}, Info::version},
                                         InfoCase{{"--debug", "--help"}, Info::help},
                                         InfoCase{{"--replay", "call.snapshot", "--version"}, Info::version},
                                         InfoCase{{"--version", "--help"}, Info::version},
                                         InfoCase{{"--log", "--help"}, Info::none},
                                         InfoCase{{"--ignore", "--version"}, Info::none},
                                         InfoCase{{"--seconds", "--help", "--snapshot", "x"}, Info::none},
                                         InfoCase{{"--replay", "--help"}, Info::none},
                                         InfoCase{{"-h"}, Info::none}, InfoCase{{"help"}, Info::none},
                                         InfoCase{{"--HELP"}, Info::none},
                                         InfoCase{{"--ignore", "--log", "--help"}, Info::none},
                                         InfoCase{{"--log", "a", "--log", "--help"}, Info::help},
                                         InfoCase{{"--log", "--help", "--help"}, Info::help}));

}  // namespace
}  // namespace voxtrail
