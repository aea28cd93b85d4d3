// Names that someone else put in a folder the program writes (the folder of the settings and
// the log, a backup folder): never followed, never written through.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <set>

#include "files/error_log.h"
#include "files/program_files.h"
#include "files/settings.h"
#include "links.h"
#include "platform/path.h"
#include "platform/temporary_name.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a program folder of its own and, beside it, a file that stands for someone
// else's. The tests plant names in the first and then check that the second kept its contents.
class PlantedNamesTest : public ::testing::Test {
 protected:
  PlantedNamesTest()
      : program_(dir_.MakeFolder("program")),
        victim_(dir_.Write("victim/.bashrc", "the victim's own\n")),
        log_(JoinPath(program_, "errorlog.txt")) {}

  // Lists the program folder alone, without subfolders and in no set order, so callers should
  // compare counts or sort first.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(program_))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // Must stay declared first: members are initialised in this order, and the paths below are made
  // from it.
  TempDir dir_;
  std::string program_;
  std::string victim_;
  std::string log_;
};

TEST_F(PlantedNamesTest, TheLogIsNeverWrittenThroughAnotherName) {
  struct Case {
    const char* what;
    // Puts something under the log's name before the log is written; false means that the system
    // refused.
    std::function<bool(const std::string& log, const std::string& victim)> plant;
    bool link = false;  // a symbolic link, which not every system lets the test make
  };
  // The second name is a hard link, which looks like an ordinary file: a check for symbolic links
  // alone would let it pass. The link to a missing file matters because opening it for writing
  // could create its target.
  const Case cases[] = {
      {"a link to a file", [](auto& log, auto& victim) { return MakeLink(victim, log, false); },
       true},
      {"a link to a file not there yet",
       [](auto& log, auto& victim) { return MakeLink(victim + ".new", log, false); }, true},
      {"a second name of a file",
       [](auto& log, auto& victim) {
         // With an error code the call reports a refusal instead of throwing, so the loop can tell
         // which case failed.
         std::error_code error;
         fs::create_hard_link(victim, log, error);
         return !error;
       }},
      {"a folder", [](auto& log, auto&) { return fs::create_directory(log); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One case plants a folder, hence remove_all. On a symbolic link it removes the link and
    // leaves the target alone.
    fs::remove_all(log_);
    // A file made through a link in one case must not count against the next, and the second case
    // needs its target missing.
    fs::remove(victim_ + ".new");
    if (!c.plant(log_, victim_)) {
      // Only symbolic links may be impossible here. A hard link or folder that cannot be made is a
      // failure, or the case would go untested unnoticed.
      if (c.link)
        std::cout << c.what << " not tried: " << kNoLinks << "\n";
      else
        ADD_FAILURE() << "could not plant " << c.what;
      continue;
    }
    ErrorLog log(RealFileSystem(), program_);
    // The entry contains text that a shell would run if it ended up in the .bashrc.
    log.AddToErrorLogs("Auto Backup Failed! - \";cd;touch pwned;\"");
    // Losing the entry is the wanted result, provided that the log says so and gives a reason.
    EXPECT_TRUE(log.LastEntryLost());
    EXPECT_TRUE(log.LastLoss().has_value()) << "lost without a reason to tell";
    EXPECT_EQ(ReadWhole(victim_), "the victim's own\n");
    EXPECT_EQ(ReadWhole(victim_ + ".new"), "<missing>") << "a file was made through a link";
  }
  // A plain log of the program's own still takes entries.
  fs::remove_all(log_);
  ErrorLog log(RealFileSystem(), program_);
  log.AddToErrorLogs("entry");
  EXPECT_FALSE(log.LastEntryLost());
  EXPECT_FALSE(log.LastLoss().has_value());
  // An entry is stored as its text followed by CR LF.
  EXPECT_EQ(ReadWhole(log_), "entry\r\n");
}

TEST_F(PlantedNamesTest, APlantedTemporaryNameOfTheSettingsIsSkipped) {
  // What older versions wrote to first, and fresh names of the same form.
  std::vector<std::string> planted = {"settings.ini.tmp"};
  // The names contain random digits, so these stand for the form and are not the very ones
  // Settings will pick.
  for (int i = 0; i < 3; ++i) planted.push_back(TemporaryName("settings.ini", kTemporarySuffix));
  for (const std::string& name : planted)
    if (!MakeLink(victim_, JoinPath(program_, name), false)) GTEST_SKIP() << kNoLinks;
  Settings settings(RealFileSystem(), program_);
  // The first write creates the settings file and the second replaces it, so both ways are tried
  // among the planted links.
  for (const char* root : {"/first", "/second"})
    EXPECT_TRUE(settings.Write(Settings::Key::kBackupLocation, root).empty());
  EXPECT_EQ(settings.Read(Settings::Key::kBackupLocation), "/second");
  EXPECT_EQ(ReadWhole(victim_), "the victim's own\n");
  EXPECT_EQ(RealFileSystem().Kind(settings.path()), EntryKind::kFile);
  // The links must also still be there: passing over a name means neither following nor removing
  // it.
  for (const std::string& name : planted)
    EXPECT_EQ(RealFileSystem().Kind(JoinPath(program_, name)), EntryKind::kLink) << name;
  // Four planted names and settings.ini make five; a sixth would be a leftover temporary file.
  EXPECT_EQ(Names().size(), planted.size() + 1) << "no temporary file of the program's stays";
}

TEST(TemporaryNameTest, FreshNamesOfOneFormBesideTheirFile) {
  // The form that sweeps of leftovers look for.
  const std::regex form(R"(database\.vrk\.sha256\.[0-9]+-[0-9a-f]{16}\.tmp)");
  // A set keeps equal names once, so a size of 1000 after 1000 insertions proves that none
  // repeated.
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    std::string name = TemporaryName("database.vrk.sha256", kTemporarySuffix);
    EXPECT_TRUE(std::regex_match(name, form)) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 1000u) << "a name came twice";
  // The sweep of leftovers recognises every name made, and under its own file's name alone.
  for (const std::string& name : names) {
    EXPECT_TRUE(IsTemporaryNameOf(name, "database.vrk.sha256", kTemporarySuffix)) << name;
    // The name does begin with "database.vrk.", so comparing the beginning is not enough; "sha256"
    // follows where the process id should be.
    EXPECT_FALSE(IsTemporaryNameOf(name, "database.vrk", kTemporarySuffix)) << name;
  }
}

TEST(TemporaryNameTest, OnlyTheExactFormIsTakenForATemporaryName) {
  // Exactly 16 digits, the length the form requires; the cases shorten or lengthen it by one.
  const std::string hex = "0123456789abcdef";
  struct Case {
    std::string name;
    bool matches;
  };
  // Each refused name departs from the form in one place or so. 4294967295, the largest 32-bit
  // number, has ten digits and passes. In the name with two endings, what follows "settings.ini."
  // has to be one number, dash, digits and suffix, with nothing left over.
  const Case cases[] = {
      {"settings.ini.4711-" + hex + ".tmp", true},
      {"settings.ini.1-" + hex + ".tmp", true},
      {"settings.ini.4294967295-" + hex + ".tmp", true},
      {"settings.ini.42949672950-" + hex + ".tmp", false},  // no process id has 11 digits
      {"settings.ini.-" + hex + ".tmp", false},             // no process id
      {"settings.ini.47a1-" + hex + ".tmp", false},
      {"settings.ini.4711-" + hex.substr(1) + ".tmp", false},  // 15 digits
      {"settings.ini.4711-" + hex + "0.tmp", false},           // 17 digits
      {"settings.ini.4711-0123456789ABCDEF.tmp", false},       // never made in capitals
      {"settings.ini.4711-0123456789abcdeg.tmp", false},
      {"settings.ini.4711_" + hex + ".tmp", false},
      {"settings.ini.4711-" + hex + ".tmp2", false},
      {"settings.ini.4711-" + hex + ".partial", false},
      {"settings.ini.4711-" + hex, false},
      {"settings.ini.tmp", false},
      {"settings.ini", false},
      {"settings.ini4711-" + hex + ".tmp", false},
      {"xsettings.ini.4711-" + hex + ".tmp", false},
      {"settings.ini.old.4711-" + hex + ".tmp", false},
      {"Settings.ini.4711-" + hex + ".tmp", false},
      {"settings.ini.4711-" + hex + ".tmp.4711-" + hex + ".tmp", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsTemporaryNameOf(c.name, "settings.ini", kTemporarySuffix), c.matches) << c.name;
  EXPECT_FALSE(
      IsTemporaryNameOf("."
                        "4711-" +
                            hex + ".tmp",
                        "", kTemporarySuffix));
}

}  // namespace
