// The desktop entry that starts the program at login, in real folders named by the
// environment; GLib's own launcher (gio) says what a written entry starts.
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fake_environment.h"
#include "faulty_file_system.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A temporary home with XDG_CONFIG_HOME pointed into it, in an environment of the test's own.
class AutostartTest : public ::testing::Test {
 protected:
  std::string Entry() const { return temp_ / "config/autostart/vrk-auto-backup.desktop"; }

  TempDir temp_;
  FakeEnvironment environment_{{"HOME", temp_ / "home"}, {"XDG_CONFIG_HOME", temp_ / "config"}};
  std::string program_ = temp_ / "bin/vrk-auto-backup";
};

struct Location {
  const char* name;
  const char* xdg_config_home;  // relative to the temporary folder; nullptr unsets it
  const char* entry;            // where the entry must be, relative to the temporary folder
};

const Location kLocations[] = {
    {"XdgConfigHome", "config", "config/autostart/vrk-auto-backup.desktop"},
    {"UnsetUsesHome", nullptr, "home/.config/autostart/vrk-auto-backup.desktop"},
    {"EmptyUsesHome", "", "home/.config/autostart/vrk-auto-backup.desktop"},
};

class AutostartLocationTest : public ::testing::TestWithParam<Location> {};

TEST_P(AutostartLocationTest, OnOffAndOnAgain) {
  TempDir temp;
  FakeEnvironment environment{{"HOME", temp / "home"}};
  const char* xdg_value = GetParam().xdg_config_home;
  const std::string config = xdg_value && *xdg_value ? temp / xdg_value : "";
  if (xdg_value) environment.Set("XDG_CONFIG_HOME", config);
  const std::string entry = temp / GetParam().entry;
  const std::string program = temp / "bin/vrk-auto-backup";

  EXPECT_EQ(StartAtLoginEntry(environment), entry);
  EXPECT_FALSE(StartsAtLogin(program, environment));
  EXPECT_EQ(SetStartAtLogin(program, false, environment), std::nullopt)
      << "off with no entry is no fault";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first on" : "on again");
    std::optional<Failure> on = SetStartAtLogin(program, true, environment);
    ASSERT_EQ(on, std::nullopt) << on->description;
    ASSERT_TRUE(fs::is_regular_file(entry));
    EXPECT_TRUE(StartsAtLogin(program, environment));
    EXPECT_EQ(SetStartAtLogin(program, true, environment), std::nullopt)
        << "on twice is still one entry";
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(entry).parent_path()), {}), 1);

    std::optional<Failure> off = SetStartAtLogin(program, false, environment);
    ASSERT_EQ(off, std::nullopt) << off->description;
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(StartsAtLogin(program, environment));
  }
}

INSTANTIATE_TEST_SUITE_P(Locations, AutostartLocationTest, ::testing::ValuesIn(kLocations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutostartTest, EntryIsAnApplicationEntryWithIcon) {
  ASSERT_EQ(SetStartAtLogin(program_, true, environment_), std::nullopt);
  std::string text = ReadWhole(Entry());
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  const std::string lines[] = {"\nType=Application\n", "\nName=VRK Auto Backup\n",
                               "\nTryExec=" + program_ + "\n", "\nIcon=vrk-auto-backup\n",
                               "\nX-GNOME-Autostart-enabled=true\n"};
  for (const std::string& line : lines)
    EXPECT_NE(text.find(line), std::string::npos) << line << " missing in\n" << text;
}

// Entries of the same name that another program or the desktop wrote, and what they mean.
struct Written {
  const char* name;
  const char* text;  // $P stands for the program's path
  bool starts_program;
  bool removed_by_off;  // it starts this program, even if the desktop was told to skip it
};

const Written kWritten[] = {
    {"UnquotedWithArguments", "[Desktop Entry]\nType=Application\nExec=$P --minimised\n", true,
     true},
    {"SpacesAroundEquals", "[Desktop Entry]\nExec = $P\n", true, true},
    {"WindowsLineEnds", "[Desktop Entry]\r\nType=Application\r\nExec=$P\r\n", true, true},
    {"AnotherProgram", "[Desktop Entry]\nType=Application\nExec=/usr/bin/other-program\n", false,
     false},
    {"SameNameElsewhere", "[Desktop Entry]\nExec=/opt/old/vrk-auto-backup\n", false, false},
    {"LongerName", "[Desktop Entry]\nExec=$P-old\n", false, false},
    {"ExecOfAnAction", "[Desktop Entry]\nName=X\n[Desktop Action a]\nExec=$P\n", false, false},
    {"HiddenIsDeleted", "[Desktop Entry]\nExec=$P\nHidden=true\n", false, true},
    {"TurnedOffInGnome", "[Desktop Entry]\nExec=$P\nX-GNOME-Autostart-enabled=false\n", false,
     true},
    {"NoExec", "[Desktop Entry]\nType=Application\n", false, false},
    {"QuotedWithFieldCode", "[Desktop Entry]\nExec=\"$P\" %U\n", true, true},
    {"TryExecOfThisProgram", "[Desktop Entry]\nExec=$P\nTryExec=$P\n", true, true},
    // Skipped while the other file is missing, and started while it is there: not this
    // program's switch.
    {"TryExecElsewhere", "[Desktop Entry]\nExec=$P\nTryExec=/opt/other/program\n", false, true},
    // Exec lines that cannot be read for sure start nothing this program would count.
    {"QuoteLeftOpen", "[Desktop Entry]\nExec=\"$P\n", false, false},
    {"QuoteRunsOn", "[Desktop Entry]\nExec=\"$P\"x\n", false, false},
    {"EscapeNotAllowed", "[Desktop Entry]\nExec=\"$P\\\\q\"\n", false, false},
    {"UnquotedShellSyntax", "[Desktop Entry]\nExec=$P$HOME\n", false, false},
    {"FieldCodeInProgram", "[Desktop Entry]\nExec=$P%f\n", false, false},
    {"ShellSyntaxInALaterArgument", "[Desktop Entry]\nExec=$P --log=$HOME\n", false, false},
    {"QuoteLeftOpenInALaterArgument", "[Desktop Entry]\nExec=$P \"--minimised\n", false, false},
};

class WrittenEntryTest : public AutostartTest, public ::testing::WithParamInterface<Written> {};

TEST_P(WrittenEntryTest, CountsOnlyWhenItStartsThisProgram) {
  std::string text = GetParam().text;
  for (size_t at; (at = text.find("$P")) != std::string::npos;) text.replace(at, 2, program_);
  temp_.Write("config/autostart/vrk-auto-backup.desktop", text);

  EXPECT_EQ(StartsAtLogin(program_, environment_), GetParam().starts_program);

  // Off removes an entry that starts this program, even one the desktop turned off, and
  // leaves another program's alone.
  ASSERT_EQ(SetStartAtLogin(program_, false, environment_), std::nullopt);
  if (GetParam().removed_by_off)
    EXPECT_FALSE(fs::exists(Entry()));
  else
    EXPECT_EQ(ReadWhole(Entry()), text);

  // On replaces whatever was there with an entry that starts this program only.
  ASSERT_EQ(SetStartAtLogin(program_, true, environment_), std::nullopt);
  EXPECT_TRUE(StartsAtLogin(program_, environment_));
  EXPECT_FALSE(StartsAtLogin("/usr/bin/other-program", environment_));
}

INSTANTIATE_TEST_SUITE_P(Entries, WrittenEntryTest, ::testing::ValuesIn(kWritten),
                         [](const auto& info) { return std::string(info.param.name); });

// Folder and file names that the Exec line has to quote or escape.
const char* const kOddNames[] = {
    "plain",       "with space",   "double\"quote", "single'quote",   "dollar$HOME",   "back`tick`",
    "back\\slash", "equals=hash#", "semi;colon",    "tab\tand~tilde", "non-ASCII äö€",
};

// Exits 0 when GLib reads the entry (argv[1]) as starting exactly the program whose path the
// file argv[2] holds; says what it read otherwise.
const char kGlibCheck[] = R"(import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
expected = open(sys.argv[2], encoding="utf-8").read()
info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
if info is None:
    sys.exit("GLib refuses the entry")
ok, argv = GLib.shell_parse_argv(info.get_commandline())
if info.get_string("TryExec") != expected or argv != [expected]:
    sys.exit("GLib reads TryExec %r and arguments %r" % (info.get_string("TryExec"), argv))
)";

class OddPathTest : public AutostartTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OddPathTest, EntryStartsExactlyThisProgram) {
  const std::string folder = temp_ / (std::string("bin ") + GetParam());
  const std::string program = folder + "/vrk " + GetParam();
  const std::string marker = temp_ / "started";
  // A stand-in for the program: it writes the path it was started as.
  temp_.Write(program.substr(temp_.path().size() + 1),
              "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker + "'\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);

  ASSERT_EQ(SetStartAtLogin(program, true, environment_), std::nullopt);
  EXPECT_TRUE(StartsAtLogin(program, environment_));
  EXPECT_FALSE(StartsAtLogin(folder + "/vrk", environment_));
  EXPECT_FALSE(StartsAtLogin(temp_ / "bin", environment_));

  // GLib's own reading of the entry: one it accepts, whose TryExec names the program and
  // whose command line, parsed as GLib launches it, starts the program with no arguments.
  temp_.Write("expected", program);
  temp_.Write("check.py", kGlibCheck);
  const std::string check = "/usr/bin/python3 '" + temp_ / "check.py" + "' '" + Entry() + "' '" +
                            temp_ / "expected" + "' 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << check << "\n" << ReadWhole(Entry());

  if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gio to launch with";
  std::string launch = "HOME='" + temp_ / "home" + "' gio launch '" + Entry() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(launch.c_str()), 0) << launch;
  for (int i = 0; i < 100 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadWhole(marker), program) << ReadWhole(Entry());
}

INSTANTIATE_TEST_SUITE_P(Names, OddPathTest, ::testing::ValuesIn(kOddNames),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(AutostartTest, PathsNoEntryCanStartAreRefused) {
  // Each would make an entry that the session skips or starts something else with: GLib looks
  // the program up before it turns %% into %, and an entry is UTF-8 text of one line per key.
  const std::string folder = temp_ / "bin";
  struct Case {
    std::string program;
    const char* why;
  };
  const Case cases[] = {
      {folder + "/percent%f", "GLib"},
      {folder + "/latin1-\xe4", "UTF-8"},
      {folder + "/line\nend", "control character"},
      {folder + "/return\r", "control character"},
      {"bin/vrk-auto-backup", "absolute"},
      {"", "absolute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::optional<Failure> failure = SetStartAtLogin(c.program, true, environment_);
    ASSERT_NE(failure, std::nullopt);
    EXPECT_NE(failure->description.find("cannot be written in a desktop entry"), std::string::npos)
        << failure->description;
    EXPECT_NE(failure->description.find(c.why), std::string::npos) << failure->description;
    EXPECT_FALSE(fs::exists(Entry()));
    EXPECT_FALSE(StartsAtLogin(c.program, environment_));
  }
  // A refusal leaves the entry there was as it was.
  ASSERT_EQ(SetStartAtLogin(program_, true, environment_), std::nullopt);
  const std::string before = ReadWhole(Entry());
  EXPECT_NE(SetStartAtLogin(folder + "/percent%f", true, environment_), std::nullopt);
  EXPECT_EQ(ReadWhole(Entry()), before);
  EXPECT_TRUE(StartsAtLogin(program_, environment_));
}

TEST_F(AutostartTest, AnEntryThatDoesNotReadBackIsAFailure) {
  FaultyFileSystem faulty(RealFileSystem());
  faulty.FailOn(FaultyFileSystem::Op::kReadFile, "vrk-auto-backup.desktop", SystemError::kIo);
  std::optional<Failure> failure = SetStartAtLogin(program_, true, environment_, faulty);
  ASSERT_NE(failure, std::nullopt);
  EXPECT_NE(failure->description.find("does not read back"), std::string::npos)
      << failure->description;
  EXPECT_NE(failure->description.find(Entry()), std::string::npos) << failure->description;
  EXPECT_FALSE(StartsAtLogin(program_, environment_, faulty));
  EXPECT_TRUE(StartsAtLogin(program_, environment_)) << "written, only its reading fails";
}

TEST_F(AutostartTest, UnwritableFolderIsReported) {
  // The autostart folder's name is taken by a file, which stops root as well.
  temp_.Write("config/autostart", "not a folder");
  std::optional<Failure> failure = SetStartAtLogin(program_, true, environment_);
  ASSERT_NE(failure, std::nullopt);
  EXPECT_NE(failure->description.find(temp_ / "config/autostart"), std::string::npos)
      << failure->description;
  EXPECT_FALSE(StartsAtLogin(program_, environment_));
  EXPECT_EQ(SetStartAtLogin(program_, false, environment_), std::nullopt);
  EXPECT_EQ(ReadWhole(temp_ / "config/autostart"), "not a folder");
}

}  // namespace
