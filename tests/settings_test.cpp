// The settings file as the window uses it: an unreadable file is logged at start, and the
// next choice keeps it under another name and starts a new one.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/frm_main.h"
#include "engine_fixture.h"
#include "fake_form_host.h"
#include "platform/mount_points.h"
#include "profile_cases.h"

namespace {

// An image saved under the settings file's name.
const std::string kUnreadable = profile_cases::Png();

}  // namespace

class SettingsTest : public FolderTest {
 protected:
  std::string SettingsPath() { return dir_ / "program/settings.ini"; }
  std::string Kept(const std::string& name) { return ReadWhole(dir_ / ("program/" + name)); }

  FakeFormHost host_;
};

TEST_F(SettingsTest, LoadLogsAnUnreadableFileOnce) {
  using profile_cases::Text;
  const std::string readable = SettingsText(root_, database_folder_);
  struct Case {
    const char* name;
    std::string content;  // "" for no file
    int reports;
    std::string text1;
    std::string text2;
  };
  const Case cases[] = {
      {"readable", readable, 0, root_, database_folder_},
      {"missing", "", 0, "", ""},
      {"not text", kUnreadable, 1, "", ""},
      {"an ESC in another section", "[other]\r\nx=\x1B[0m\r\n" + readable, 0, root_,
       database_folder_},
      {"a NUL in a comment", Text("; a\0b\r\n") + readable, 0, root_, database_folder_},
      // The profile functions read such values, but no folder path holds them; to them a NUL
      // makes this one the folder above the one meant.
      {"a NUL inside a value", "[main]\r\nbackuplocation=" + root_ + Text("\0/nightly\r\n"), 1, "",
       ""},
      {"a control character in a value",
       "[main]\r\nbackuplocation=" + root_ + "\x1B[0m\r\ndatabaselocation=" + database_folder_, 1,
       "", database_folder_},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(SettingsPath());
    std::filesystem::remove(dir_ / "program/errorlog.txt");
    if (!c.content.empty()) dir_.Write("program/settings.ini", c.content);
    FrmMain form(host_, faulty_, clock_, program_);
    form.Load();
    EXPECT_TRUE(host_.Settle(form));
    EXPECT_EQ(ErrorReports(), c.reports) << c.name << "\n" << ErrorLogText();
    if (c.reports) {
      EXPECT_NE(ErrorLogText().find(SettingsPath()), std::string::npos) << c.name;
    }
    EXPECT_EQ(form.Text1(), c.text1) << c.name;
    EXPECT_EQ(form.Text2(), c.text2) << c.name;
    EXPECT_EQ(ReadWhole(SettingsPath()), c.content.empty() ? "<missing>" : c.content) << c.name;
  }
}

TEST_F(SettingsTest, StrayControlCharactersInTheFileStopNothing) {
  using profile_cases::Text;
  // Another tool's lines: a colour escape, a NUL in a comment, UTF-8 without a byte order mark;
  // and the keys as a person spelled them.
  const std::string others = Text("; note\0\r\n[other]\r\nx=\x1B[0m\r\nname=Caf\xC3\xA9\r\n");
  dir_.Write("program/settings.ini", others + "[Main]\r\nBackupLocation = " + root_ +
                                         "\r\nDatabaseLocation = " + database_folder_ + "\r\n");
  FrmMain form(host_, faulty_, clock_, program_);
  form.Load();
  EXPECT_TRUE(host_.Settle(form));
  EXPECT_EQ(form.Text1(), root_);
  EXPECT_EQ(form.Text2(), database_folder_);
  form.Command2Click();
  EXPECT_TRUE(host_.Settle(form));
  EXPECT_EQ(ReadWhole(root_ + "/AutoBackup_12-22-2026_12-01-05-AM/database.vrk"), kDatabase);

  std::string new_root = dir_.MakeFolder("new root");
  host_.picked = new_root;
  form.Command4Click();
  EXPECT_TRUE(host_.Settle(form));
  // The new root's own line changes; the volume it was chosen on is a key of its own, added.
  EXPECT_EQ(ReadWhole(SettingsPath()),
            others + "[Main]\r\nBackupLocation = " + new_root +
                "\r\nDatabaseLocation = " + database_folder_ +
                "\r\nbackupvolume=" + BackupVolumeSetting(VolumeOf(new_root), new_root) + "\r\n");
  EXPECT_FALSE(dir_.Exists("program/settings.ini.unreadable"));
  EXPECT_EQ(ErrorLogText(), "<missing>");
}

TEST_F(SettingsTest, AChoiceSetsAnUnreadableFileAsideUnderAFreeName) {
  struct Case {
    const char* name;
    std::vector<std::string> taken;  // names beside it that hold earlier files
    std::string kept_as;
  };
  const Case cases[] = {
      {"first time", {}, "settings.ini.unreadable"},
      {"an earlier one kept", {"settings.ini.unreadable"}, "settings.ini.unreadable-2"},
      {"two earlier ones kept",
       {"settings.ini.unreadable", "settings.ini.unreadable-2"},
       "settings.ini.unreadable-3"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string program = dir.MakeFolder("program");
    for (const std::string& name : c.taken) dir.Write("program/" + name, "earlier " + name);
    dir.Write("program/settings.ini", kUnreadable);
    host_.picked = root_;
    FrmMain form(host_, faulty_, clock_, program);
    form.Load();
    EXPECT_TRUE(host_.Settle(form));
    form.Command4Click();
    EXPECT_TRUE(host_.Settle(form));

    EXPECT_EQ(ReadWhole(dir / ("program/" + c.kept_as)), kUnreadable) << c.name;
    for (const std::string& name : c.taken)
      EXPECT_EQ(ReadWhole(dir / ("program/" + name)), "earlier " + name) << c.name;
    // The new file holds the choice, and the next start reads it without a word.
    EXPECT_EQ(Settings(RealFileSystem(), program).Read(Settings::Key::kBackupLocation), root_)
        << c.name;
    std::string log = ReadWhole(dir / "program/errorlog.txt");
    EXPECT_EQ(Count(log, "Error Msg: "), 3) << c.name << ": load, set aside, new file\n" << log;
    EXPECT_NE(log.find(dir / ("program/" + c.kept_as)), std::string::npos) << c.name << log;
    EXPECT_NE(log.find("a new settings file"), std::string::npos) << c.name << log;

    FrmMain restarted(host_, faulty_, clock_, program);
    restarted.Load();
    EXPECT_TRUE(host_.Settle(restarted));
    EXPECT_EQ(restarted.Text1(), root_) << c.name;
    EXPECT_EQ(Count(ReadWhole(dir / "program/errorlog.txt"), "Error Msg: "), 3) << c.name;
  }
}

TEST_F(SettingsTest, AFileThatCannotBeSetAsideIsLeftAsItIs) {
  dir_.Write("program/settings.ini", kUnreadable);
  faulty_.FailOn(FaultyFileSystem::Op::kRename, "settings.ini", SystemError::kAccessDenied);
  host_.picked = root_;
  FrmMain form(host_, faulty_, clock_, program_);
  form.Command4Click();
  EXPECT_TRUE(host_.Settle(form));
  EXPECT_EQ(form.Text1(), root_);
  EXPECT_EQ(ReadWhole(SettingsPath()), kUnreadable);
  EXPECT_FALSE(dir_.Exists("program/settings.ini.unreadable"));
  // Why it was not set aside, and why the choice was not stored.
  EXPECT_EQ(ErrorReports(), 2) << ErrorLogText();
  EXPECT_NE(ErrorLogText().find(SystemErrorText(SystemErrorNumber(SystemError::kAccessDenied))),
            std::string::npos)
      << ErrorLogText();
}

TEST_F(SettingsTest, AReadableFileIsNeverSetAside) {
  // Values too long to be paths and files over 1 MiB are still settings files.
  std::string big = SettingsText(root_, database_folder_);
  for (int i = 0; i < 2048; ++i) big += ";" + std::string(1022, ' ') + "\r\n";
  for (const std::string& content :
       {big, "[main]\r\nbackuplocation=/" + std::string(40000, 'x') + "\r\n"}) {
    dir_.Write("program/settings.ini", content);
    host_.picked = root_;
    FrmMain form(host_, faulty_, clock_, program_);
    form.Load();
    EXPECT_TRUE(host_.Settle(form));
    form.Command4Click();
    EXPECT_TRUE(host_.Settle(form));
    EXPECT_FALSE(dir_.Exists("program/settings.ini.unreadable"));
    EXPECT_EQ(StoredSetting(Settings::Key::kBackupLocation), root_);
    // The long value is not used, and told once at the start; nothing else is logged.
    EXPECT_EQ(ErrorReports(), content == big ? 0 : 1) << ErrorLogText().substr(0, 1000);
    std::filesystem::remove(dir_ / "program/errorlog.txt");
  }
}

TEST_F(SettingsTest, FolderNamesWithTabsAreKept) {
  // Tabs are blanks to the profile functions; a folder name on Linux may start, hold or end
  // with one all the same.
  Settings settings(faulty_, program_);
  for (const std::string& folder : {root_ + "/a\tb", root_ + "/\tfirst", root_ + "/last\t"}) {
    EXPECT_EQ(settings.Write(Settings::Key::kBackupLocation, folder).size(), 0u) << folder;
    EXPECT_EQ(settings.Read(Settings::Key::kBackupLocation), folder);
    EXPECT_EQ(settings.Unreadable(), std::nullopt) << folder;
  }
}

TEST_F(SettingsTest, AValueLongerThanAnyPathIsLoggedAndNotUsed) {
  struct Case {
    size_t length;
    bool used;
  };
  for (const Case& c : {Case{32767, true}, Case{32768, false}, Case{40000, false}}) {
    std::filesystem::remove(dir_ / "program/errorlog.txt");
    std::string value(c.length, 'x');
    value.front() = '/';
    dir_.Write("program/settings.ini", "[main]\r\nbackuplocation=" + value +
                                           "\r\ndatabaselocation=" + database_folder_ + "\r\n");
    FrmMain form(host_, faulty_, clock_, program_);
    form.Load();
    EXPECT_TRUE(host_.Settle(form));
    EXPECT_EQ(form.Text1(), c.used ? value : "") << c.length;
    EXPECT_EQ(form.Text2(), database_folder_) << c.length;
    // An empty box is told: which key, and why.
    EXPECT_EQ(ErrorReports(), c.used ? 0 : 1) << c.length << ErrorLogText().substr(0, 1000);
    if (!c.used) {
      EXPECT_NE(ErrorLogText().find("\"backuplocation\" is " + std::to_string(c.length) +
                                    " characters long, longer than any folder path"),
                std::string::npos)
          << ErrorLogText().substr(0, 1000);
    }
  }
}
