// Where the settings file and the error log go on Windows when the program folder cannot be
// written: the user's local application-data folder, and the copy that Windows' file
// virtualization kept for older versions.
#include "platform/win32_text.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/frm_main.h"
#include "fake_clock.h"
#include "fake_environment.h"
#include "fake_form_host.h"
#include "files/modini.h"
#include "files/program_files.h"
#include "platform/path.h"
#include "platform/user_folder.h"
#include "temp_dir.h"

// Checks how ProgramFiles::Decide picks the folder for settings, log and default backups, using
// real temporary folders and a FakeEnvironment that supplies LOCALAPPDATA and the ProgramFiles
// variables. The folder helpers are tried on their own first, then Decide's result is handed to an
// FrmMain whose buttons are clicked through a fake host. The settings file on disk links the
// steps: it is written before Decide, carried over by it, changed by the form and read again by a
// second Decide. The cases cover a folder that cannot be written, an installed program in a
// writable folder, and a portable one.
TEST(WindowsProgramFilesTest, TheFoldersFollowLocalAppData) {
  TempDir dir;
  const FakeEnvironment environment{{"LOCALAPPDATA", dir.path()}};
  EXPECT_EQ(UserFilesFolder(environment), dir / "VRK Auto Backup");
  // The probe of a writable folder leaves nothing behind.
  EXPECT_TRUE(CanCreateFilesIn(dir.path()));
  EXPECT_TRUE(RealFileSystem().List(dir.path()).empty());
  struct Case {
    const char* program_folder;
    std::string virtual_store;
  };
  // The drive is dropped and the rest goes below VirtualStore, so "D:\Apps" gives
  // "VirtualStore\Apps". A trailing backslash is kept, and a network share, which has no drive
  // letter, gives an empty string.
  const Case cases[] = {
      {"C:\\Program Files\\VRK", dir / "VirtualStore\\Program Files\\VRK"},
      {"C:\\Program Files (x86)\\VRK Auto Backup\\",
       dir / "VirtualStore\\Program Files (x86)\\VRK Auto Backup\\"},
      {"D:\\Apps", dir / "VirtualStore\\Apps"},
      {"\\\\server\\share\\VRK", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VirtualStoreFolder(c.program_folder, environment), c.virtual_store)
        << c.program_folder;
}

TEST(WindowsProgramFilesTest, AVirtualStoreFileIsReadAndCarriedOver) {
  // A folder this process cannot create files in, as Program Files is for a user without
  // elevation: under Wine, Linux's /proc seen through drive Z:.
  const std::string program = "Z:\\proc";
  // Existence is tested separately because a missing folder cannot take files either, and would
  // otherwise pass for a read-only one.
  if (GetFileAttributesW(ApiPath(program).c_str()) == INVALID_FILE_ATTRIBUTES ||
      CanCreateFilesIn(program))
    GTEST_SKIP() << "no folder here that cannot be written";
  TempDir dir;
  const FakeEnvironment environment{{"LOCALAPPDATA", dir.path()}};
  // The two keys meet different fates below: backuplocation is replaced by a picked folder, while
  // databaselocation has to survive that save.
  const std::string older = "[main]\r\nbackuplocation=" + dir.path() +
                            "\\older\r\ndatabaselocation=" + dir.path() + "\\data\r\n";
  // This has to exist before Decide runs. Its place follows from the program folder without its
  // drive: "Z:\proc" becomes "VirtualStore/proc".
  dir.Write("VirtualStore/proc/settings.ini", older);

  ProgramFiles files = ProgramFiles::Decide(RealFileSystem(), environment, program);
  const std::string user = dir / "VRK Auto Backup";
  EXPECT_EQ(files.folder(), user);
  EXPECT_EQ(files.program_folder(), program);
  // No form exists yet, so the copy is Decide's own work, and it matches byte for byte, line ends
  // included.
  EXPECT_EQ(ReadWhole(JoinPath(user, "settings.ini")), older);

  FakeFormHost host;
  FakeClock clock(LocalTime{2026, 12, 22, 10, 0, 0});
  host.picked = dir.MakeFolder("chosen");
  FrmMain form(host, RealFileSystem(), clock, files);
  form.Load();
  EXPECT_TRUE(host.Settle(form));
  EXPECT_EQ(form.Text1(), dir.path() + "\\older");
  form.Command4Click();
  EXPECT_TRUE(host.Settle(form));
  form.Command2Click();  // no database there: the failure goes into the user's log
  EXPECT_TRUE(host.Settle(form));
  EXPECT_EQ(ReadIniValue("main", "backuplocation", JoinPath(user, "settings.ini")), dir / "chosen");
  EXPECT_EQ(ReadIniValue("main", "databaselocation", JoinPath(user, "settings.ini")),
            dir.path() + "\\data");
  // Saving touched only the user's copy; the virtualized file is a source that is read and left
  // alone.
  EXPECT_EQ(ReadWhole(dir / "VirtualStore/proc/settings.ini"), older);
  EXPECT_NE(ReadWhole(JoinPath(user, "errorlog.txt")).find("Auto Backup Failed!"),
            std::string::npos);

  // The next start reads the user's file, not the older one.
  FrmMain restarted(host, RealFileSystem(), clock,
                    ProgramFiles::Decide(RealFileSystem(), environment, program));
  // The virtualized file still names "older", so seeing "chosen" here shows that a second Decide
  // did not copy it over the user's newer settings.
  restarted.Load();
  EXPECT_TRUE(host.Settle(restarted));
  EXPECT_EQ(restarted.Text1(), dir / "chosen");
}

TEST(WindowsProgramFilesTest, InstalledMeansInsideAProgramFilesFolderByIdentity) {
  TempDir dir;
  dir.MakeFolder("Programs/VRK/sub");
  dir.MakeFolder("Programs (x86)/VRK");
  dir.MakeFolder("Prog/VRK");
  dir.MakeFolder("Elsewhere");
  // Another spelling of each folder: the same folder, whatever the case and separators.
  std::string upper = dir / "PROGRAMS";
  // The variable now reads like "C:/.../PROGRAMS" while the cases below say "Programs\VRK", so
  // comparing the paths as plain text would find no match.
  for (char& c : upper)
    if (c == '\\') c = '/';
  // One value ends in a backslash and one names a folder that does not exist; neither may upset
  // the matching of the others.
  const FakeEnvironment environment{{"LOCALAPPDATA", dir / "local"},
                                    {"ProgramFiles", upper},
                                    {"ProgramFiles(x86)", dir / "Programs (x86)\\"},
                                    {"ProgramW6432", dir / "not-there"}};
  // The values come back in this order and exactly as spelled, without a check that the folders
  // exist.
  EXPECT_EQ(InstalledProgramsFolders(environment),
            (std::vector<std::string>{upper, dir / "Programs (x86)\\", dir / "not-there"}));
  struct Case {
    std::string folder;
    bool installed;
  };
  // "not made" does not exist, so its answer has to come from a parent that does.
  // "Programs\..\Elsewhere" starts with the right text but leads outside, and an empty folder
  // counts as not installed.
  const Case cases[] = {
      {dir / "Programs", true},
      {dir / "Programs\\VRK", true},
      {dir / "programs\\vrk\\SUB\\", true},
      {dir / "Programs\\VRK\\not made", true},
      {dir / "Programs (x86)\\VRK", true},
      {dir / "Programs\\..\\Elsewhere", false},
      {dir / "Prog\\VRK", false},  // a name that begins like one, but another folder
      {dir / "Elsewhere", false},
      {dir.path(), false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgramFiles::IsInstalled(RealFileSystem(), environment, c.folder), c.installed)
        << c.folder;
  // The same folder counted as installed above, so the answer rests on the environment's variables
  // and not on the folder's name.
  EXPECT_FALSE(ProgramFiles::IsInstalled(RealFileSystem(), FakeEnvironment{}, dir / "Programs"))
      << "no folder of installed programs named";
}

TEST(WindowsProgramFilesTest, AnInstalledProgramKeepsNothingBesideItselfEvenWhenItCould) {
  TempDir dir;
  const std::string program = dir.MakeFolder("Programs/VRK");
  const FakeEnvironment environment{{"LOCALAPPDATA", dir / "local"},
                                    {"ProgramFiles", dir / "Programs"}};
  // Guards the point of the test: since the folder can be written, only its being installed can
  // send the files elsewhere.
  ASSERT_TRUE(CanCreateFilesIn(program));
  const std::string older = "[main]\r\nbackuplocation=" + dir.path() +
                            "\\older\r\ndatabaselocation=" + dir.path() + "\\data\r\n";
  dir.Write("Programs/VRK/settings.ini", older);

  ProgramFiles files = ProgramFiles::Decide(RealFileSystem(), environment, program);
  // The test never makes "local", so the folders on this path have to be created before the
  // settings can be carried over.
  const std::string user = dir / "local\\VRK Auto Backup";
  EXPECT_EQ(files.folder(), user);
  EXPECT_EQ(files.default_backup_root(), JoinPath(user, "Backups"));
  EXPECT_EQ(ReadWhole(JoinPath(user, "settings.ini")), older) << "carried over";

  FakeFormHost host;
  FakeClock clock(LocalTime{2026, 12, 22, 10, 0, 0});
  host.picked = dir.MakeFolder("chosen");
  FrmMain form(host, RealFileSystem(), clock, files);
  form.Load();
  EXPECT_TRUE(host.Settle(form));
  EXPECT_EQ(form.Text1(), dir.path() + "\\older");
  form.Command4Click();
  EXPECT_TRUE(host.Settle(form));
  form.Command2Click();  // no database there: the failure goes into the user's log
  EXPECT_TRUE(host.Settle(form));
  EXPECT_NE(ReadWhole(JoinPath(user, "errorlog.txt")).find("Auto Backup Failed!"),
            std::string::npos);
  EXPECT_EQ(ReadIniValue("main", "backuplocation", JoinPath(user, "settings.ini")), dir / "chosen");

  // Carried over once: the older file stays as it was, and nothing else lies beside it.
  ProgramFiles again = ProgramFiles::Decide(RealFileSystem(), environment, program);
  EXPECT_EQ(again.folder(), user);
  // The user's folder has its own settings.ini by now, so no older file is left to fall back on.
  EXPECT_EQ(again.settings_fallback(), "");
  EXPECT_EQ(ReadWhole(JoinPath(program, "settings.ini")), older);
  std::vector<DirEntry> beside = RealFileSystem().List(program);
  // Stops the test before beside[0] is read from an empty list. A count of one also rules out a
  // log, a backup folder or a leftover of the write probe.
  ASSERT_EQ(beside.size(), 1u);
  EXPECT_EQ(beside[0].name, "settings.ini");
}

TEST(WindowsProgramFilesTest, APortableProgramKeepsItsFilesBesideItself) {
  TempDir dir;
  const std::string program = dir.MakeFolder("Portable");
  // ProgramFiles names a sibling of "Portable", so the program is not inside it and its writable
  // folder is kept.
  const FakeEnvironment environment{{"LOCALAPPDATA", dir / "local"},
                                    {"ProgramFiles", dir / "Programs"}};
  ProgramFiles files = ProgramFiles::Decide(RealFileSystem(), environment, program);
  EXPECT_EQ(files.folder(), program);
  EXPECT_EQ(files.default_backup_root(), JoinPath(program, "Backups"));
}
