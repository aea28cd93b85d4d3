// What the program's arguments ask for, before any window is made.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "platform/version.h"

namespace {

using Kind = CommandLineAction::Kind;

// The flag beside a name says whether the option takes a value: "style" alone is refused for
// lacking one, and "reverse=yes" is refused for having one.
const std::vector<ToolkitOption> kToolkit = {{"style", true}, {"reverse", false}};

struct Case {
  std::vector<std::string> arguments;
  Kind kind;
  const char* text_holds;  // a piece of the text printed
};

TEST(CommandLineTest, EachArgumentListHasOneAnswer) {
  // This string has to outlive the table below, which keeps only the pointers that c_str() gives
  // out.
  const std::string version = std::string("VRK Auto Backup ") + kVersionText + "\n";
  const Case cases[] = {
      {{}, Kind::kStart, ""},
      {{"--help"}, Kind::kPrint, "Usage: prog [--help | --version]\n"},
      {{"-h"}, Kind::kPrint, "  -h, --help "},
      {{"--version"}, Kind::kPrint, version.c_str()},
      {{"--version", "--help"}, Kind::kPrint, version.c_str()},  // the first one decides
      {{"--help", "--bogus"}, Kind::kPrint, "Usage:"},
      {{"--bogus", "--help"}, Kind::kRefuse, "prog: unknown option '--bogus'\n"},
      {{"-v"}, Kind::kRefuse, "unknown option '-v'"},
      {{"--Help"}, Kind::kRefuse, "unknown option '--Help'"},
      {{"-help"}, Kind::kRefuse, "unknown option '-help'"},
      {{"--help=yes"}, Kind::kRefuse, "unknown option '--help=yes'"},
      {{"database.vrk"}, Kind::kRefuse, "takes no arguments, but was given 'database.vrk'"},
      {{"-"}, Kind::kRefuse, "given '-'"},
      {{""}, Kind::kRefuse, "given ''"},
      // The toolkit's own options, in every form it reads them, are left to it.
      {{"-style", "fusion"}, Kind::kStart, ""},
      {{"--style", "fusion", "-reverse"}, Kind::kStart, ""},
      {{"-style=fusion", "--reverse"}, Kind::kStart, ""},
      {{"-style", "--help"}, Kind::kStart, ""},  // "--help" is the style's name here
      {{"-style", "fusion", "--version"}, Kind::kPrint, version.c_str()},
      {{"-style"}, Kind::kRefuse, "option '-style' needs a value"},
      {{"-reverse=yes"}, Kind::kRefuse, "unknown option '-reverse=yes'"},
      {{"-styles"}, Kind::kRefuse, "unknown option '-styles'"},
      {{"-reverse", "file"}, Kind::kRefuse, "given 'file'"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The brackets make an empty argument visible in a failure: {""} is shown as " []", an empty
    // list as nothing.
    for (const std::string& argument : c.arguments) shown += " [" + argument + "]";
    SCOPED_TRACE(shown);
    CommandLineAction action = ReadCommandLine(c.arguments, "prog", kToolkit);
    EXPECT_EQ(action.kind, c.kind);
    EXPECT_NE(action.text.find(c.text_holds), std::string::npos) << action.text;
    // A refusal ends with 2, so a script can tell it from help or version text that was asked for,
    // which ends with 0.
    EXPECT_EQ(action.exit_code, c.kind == Kind::kRefuse ? 2 : 0);
    // An empty text_holds is found at position 0 of any text, so the search above proves nothing
    // for a start. That a start prints nothing needs this exact comparison.
    if (c.kind == Kind::kStart) {
      EXPECT_EQ(action.text, "");
    }
    if (c.kind == Kind::kRefuse) {
      EXPECT_NE(action.text.find("Try 'prog --help'.\n"), std::string::npos);
    }
  }
}

// The option list is left out here, so the "-style" accepted above is refused, and the refusal
// names it rather than the "fusion" after it. The program name passed in appears in both lines of
// the text.
TEST(CommandLineTest, WithoutToolkitOptionsTheirNamesAreUnknown) {
  CommandLineAction action = ReadCommandLine({"-style", "fusion"}, "VRK_Auto_Backup.exe");
  EXPECT_EQ(action.kind, Kind::kRefuse);
  EXPECT_EQ(action.text,
            "VRK_Auto_Backup.exe: unknown option '-style'\nTry 'VRK_Auto_Backup.exe --help'.\n");
}

TEST(CommandLineTest, TheVersionIsTheProjectsWholeVersion) {
  // kVersionText and the caption's parts come from the same project() line.
  const std::string text = kVersionText;
  // With 0 as its last argument rfind can match only at the very start, so this asks whether the
  // text begins with the major and minor numbers.
  EXPECT_EQ(
      text.rfind(std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + ".", 0), 0u)
      << text;
  // What follows the last dot must be the revision and nothing more: a text ending in ".5" gives
  // "5", one ending in ".5-rc" would fail.
  EXPECT_EQ(text.substr(text.rfind('.') + 1), std::to_string(kVersionRevision)) << text;
}

}  // namespace
