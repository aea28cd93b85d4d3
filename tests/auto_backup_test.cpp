#include <filesystem>

#include "backup/mod_file_copy.h"
#include "engine_fixture.h"
#include "platform/mount_points.h"
#include "platform/path.h"

namespace fs = std::filesystem;

namespace {

const std::string kFolderName = "AutoBackup_12-22-2026_12-01-05-AM";

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

class AutoBackupTest : public EngineTest {
 protected:
  std::string Backup() { return JoinPath(root_, kFolderName); }
  // The failure line exactly as older versions wrote it: it ends with the target folder.
  std::string FailureLine(const std::string& database_folder) {
    return "Auto Backup Failed! - Date & Time: " + RegionalDate(kNow) + " " + RegionalTime(kNow) +
           " - Save From:" + JoinPath(database_folder, "database.vrk") + " - Save To:" + Backup() +
           PathSeparator() + "\r\n";
  }
};

TEST_F(AutoBackupTest, CleansThenCopiesIntoANewDatedFolder) {
  std::string old = MakeBackup(14);
  std::string kept = MakeBackup(13);
  engine_.AutoBackup();
  EXPECT_FALSE(Exists(old));
  EXPECT_TRUE(Exists(kept));
  EXPECT_EQ(NamesIn(Backup()), std::vector<std::string>{"database.vrk"});
  EXPECT_EQ(ReadWhole(Backup() + "/database.vrk"), kDatabase);
  EXPECT_EQ(ErrorLogText(), "<missing>");
}

TEST_F(AutoBackupTest, YieldsAfterReadingSettingsAndAfterMakingTheFolder) {
  std::vector<std::string> seen;
  host_.on_yield = [&](int) {
    seen.push_back(Exists(Backup()) ? (Exists(Backup() + "/database.vrk") ? "copied" : "folder")
                                    : "nothing");
  };
  engine_.AutoBackup();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "nothing");
  EXPECT_EQ(seen[1], "folder");
  EXPECT_TRUE(Exists(Backup() + "/database.vrk"));
}

TEST_F(AutoBackupTest, TakesBothFoldersFromTheBoxesNotFromTheSettingsFile) {
  // The settings file still names the old folders, as when it could not store the new ones.
  std::string box_root = dir_.MakeFolder("chosen-root");
  host_.backup_box = box_root;
  std::string other_data = dir_.MakeFolder("other-data");
  dir_.Write("other-data/database.vrk", "the other database");
  host_.database_box = other_data;
  std::string expired_in_box_root = MakeBackup(20, true, box_root);
  MakeBackup(1, true, box_root);
  std::string expired_in_stored_root = MakeBackup(20);
  MakeBackup(1);
  engine_.AutoBackup();
  EXPECT_EQ(ReadWhole(JoinPath(box_root, kFolderName) + "/database.vrk"), "the other database");
  EXPECT_FALSE(Exists(Backup()));
  EXPECT_FALSE(Exists(expired_in_box_root)) << "the cleanup prunes the root the copy went to";
  EXPECT_TRUE(Exists(expired_in_stored_root));
}

TEST_F(AutoBackupTest, TakesBothFoldersOnceAtItsStart) {
  // The user picks other folders while the run yields: this run keeps the ones it started with.
  std::string later_root = dir_.MakeFolder("later-root");
  std::string later_data = dir_.MakeFolder("later-data");
  dir_.Write("later-data/database.vrk", "a later choice");
  std::string expired_in_later_root = MakeBackup(20, true, later_root);
  MakeBackup(1, true, later_root);
  host_.on_yield = [&](int) {
    host_.backup_box = later_root;
    host_.database_box = later_data;
  };
  std::string expired = MakeBackup(20);
  MakeBackup(1);
  engine_.AutoBackup();
  EXPECT_EQ(ReadWhole(Backup() + "/database.vrk"), kDatabase);
  EXPECT_FALSE(Exists(expired));
  EXPECT_TRUE(Exists(expired_in_later_root));
  EXPECT_FALSE(Exists(JoinPath(later_root, kFolderName)));
}

TEST_F(AutoBackupTest, ARunNeverOverwritesAnotherRunsFolder) {
  // Two programs with other databases and the same root, in the same second: the second run
  // takes the next second's name.
  engine_.AutoBackup();
  dir_.Write("data/database.vrk", "another database");
  engine_.AutoBackup();
  EXPECT_EQ(NamesIn(root_),
            (std::vector<std::string>{kFolderName, "AutoBackup_12-22-2026_12-01-06-AM"}));
  EXPECT_EQ(ReadWhole(Backup() + "/database.vrk"), kDatabase);
  EXPECT_EQ(ReadWhole(root_ + "/AutoBackup_12-22-2026_12-01-06-AM/database.vrk"),
            "another database");

  // A name taken by anything at all is skipped, up to midnight and past it.
  clock_.Set(LocalTime{2026, 12, 22, 23, 59, 59});
  dir_.Write("backups/AutoBackup_12-22-2026_11-59-59-PM", "a file of that name");
  engine_.AutoBackup();
  EXPECT_TRUE(Exists(root_ + "/AutoBackup_12-23-2026_12-00-00-AM/database.vrk"));
  EXPECT_EQ(ErrorLogText(), "<missing>");
}

TEST_F(AutoBackupTest, AFailedCopyLogsTheKnownLineThenAReportAndLeavesNoEmptyFolder) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    long number;      // the report's error number
    std::string why;  // what the report's message must say
  };
  const std::string source = dir_ / "data/database.vrk";
  const Case cases[] = {
      {"source missing", [&] { fs::remove(source); }, SystemErrorNumber(SystemError::kNotFound),
       "\"" + source + "\": "},
      {"source is a folder",
       [&] {
         fs::remove(source);
         fs::create_directory(source);
       },
       -1, "\"" + source + "\": "},
      {"disk full",
       [&] { faulty_.FailOn(FaultyFileSystem::Op::kCopyData, "", SystemError::kNoSpace); },
       SystemErrorNumber(SystemError::kNoSpace), MessageOf(SystemError::kNoSpace)},
      {"folder not creatable",
       [&] { faulty_.FailOn(FaultyFileSystem::Op::kMakeFolder, "", SystemError::kReadOnly); },
       SystemErrorNumber(SystemError::kReadOnly), MessageOf(SystemError::kReadOnly)},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "program/errorlog.txt");
    fs::remove_all(Backup());
    fs::remove_all(source);
    dir_.Write("data/database.vrk", kDatabase);
    faulty_.Clear();
    c.fault();
    engine_.AutoBackup();
    std::string log = ErrorLogText();
    const std::string line = FailureLine(database_folder_);
    EXPECT_EQ(log.substr(0, line.size()), line) << c.name;
    EXPECT_EQ(FailureLines(), 1) << c.name;
    EXPECT_EQ(ErrorReports(), 1) << c.name;
    if (c.number >= 0) {
      EXPECT_NE(log.find("Error #: " + std::to_string(c.number) + "\r\n"), std::string::npos)
          << c.name << ": " << log;
    }
    EXPECT_NE(log.find("Error Msg: "), std::string::npos);
    EXPECT_NE(log.substr(log.find("Error Msg: ")).find(c.why), std::string::npos)
        << c.name << ": " << log;
    EXPECT_FALSE(Exists(Backup())) << c.name << ": the run's own empty folder is removed";
  }
}

TEST_F(AutoBackupTest, AFailedRunNeverRemovesAFolderItDidNotMake) {
  // Another run made the folder of this second and is still copying into it.
  fs::create_directory(Backup());
  const std::string others = Backup() + "/database.vrk.4242-abcd.partial";
  std::unique_ptr<FileHold> copying = RealFileSystem().CreateHeldFile(others);
  ASSERT_TRUE(copying);
  fs::remove(dir_ / "data/database.vrk");
  engine_.AutoBackup();
  EXPECT_EQ(FailureLines(), 1);
  EXPECT_TRUE(Exists(others)) << "another run's temporary copy is never touched";
  EXPECT_FALSE(Exists(root_ + "/AutoBackup_12-22-2026_12-01-06-AM"))
      << "the folder this run made for itself is removed when empty";
}

TEST_F(AutoBackupTest, AMissingRootIsNotMadeWhereItsDriveIsMissing) {
  // (Where its parent exists, the root is made again: ACleanupFailureDoesNotStopTheCopy.)
  const std::string unplugged = dir_ / "drive/Backups";
  host_.backup_box = unplugged;
  SaveSetting(Settings::Key::kBackupLocation, unplugged);
  std::optional<RunOutcome> outcome = engine_.AutoBackup();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->drive_missing);
  EXPECT_FALSE(Exists(dir_ / "drive"));
  EXPECT_EQ(FailureLines(), 1);
  EXPECT_NE(ErrorLogText().find("does not exist; is its drive connected?"), std::string::npos)
      << ErrorLogText();
}

TEST_F(AutoBackupTest, ARootStoredWithItsVolumeIsRefusedOnAnyOther) {
  const std::string volume = VolumeOf(root_);
  // In a chroot the mount table may show no file system for the test's folders at all; a root
  // chosen there is stored without a volume and keeps the older rules.
  if (volume.empty()) GTEST_SKIP() << "the mount table shows no file system for " << root_;
  const std::string other = "uuid:0000-not-this-one";
  ASSERT_NE(volume, other);
  struct Case {
    const char* name;
    std::string setting;         // stored under "backupvolume"
    std::function<void()> make;  // what becomes of the root before the run
    bool made;                   // tonight's copy is made
    bool drive_missing;          // the run failed for its drive
  };
  const Case cases[] = {
      {"stored on its volume", BackupVolumeSetting(volume, root_), [] {}, true, false},
      {"removed on its volume", BackupVolumeSetting(volume, root_), [&] { fs::remove_all(root_); },
       true, false},
      {"stored on another volume", BackupVolumeSetting(other, root_), [] {}, false, true},
      {"typed in by hand after another root", BackupVolumeSetting(other, dir_ / "old root"), [] {},
       true, false},
      {"none stored", "", [] {}, true, false},
      {"a file in its place", "",
       [&] {
         fs::remove_all(root_);
         dir_.Write("backups", "not a folder");
       },
       false, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    fs::create_directory(root_);
    fs::remove(dir_ / "program/errorlog.txt");
    SaveSetting(Settings::Key::kBackupVolume, c.setting);
    c.make();
    std::optional<RunOutcome> outcome = engine_.AutoBackup();
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_EQ(Exists(JoinPath(Backup(), "database.vrk")), c.made) << c.name << ErrorLogText();
    EXPECT_EQ(outcome->drive_missing, c.drive_missing) << c.name;
    if (c.drive_missing) {
      EXPECT_EQ(NamesIn(root_), std::vector<std::string>{}) << c.name << ": nothing is made";
      EXPECT_EQ(FailureLines(), 1) << c.name;
      EXPECT_NE(ErrorLogText().find("the backup drive for \"" + root_ + "\" is not connected"),
                std::string::npos)
          << c.name << ErrorLogText();
    }
  }
}

TEST_F(AutoBackupTest, WithAFolderUnsetNothingIsCreatedAnywhere) {
  struct Case {
    const char* name;
    std::string box;
    std::string database_folder;
  };
  const Case cases[] = {{"no backup root", "", database_folder_},
                        {"no database folder", root_, ""}};
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "program/errorlog.txt");
    host_.backup_box = c.box;
    host_.database_box = c.database_folder;
    engine_.AutoBackup();
    EXPECT_FALSE(Exists(JoinPath("", kFolderName))) << c.name;
    EXPECT_FALSE(Exists(Backup())) << c.name;
    EXPECT_EQ(NamesIn(dir_ / "program"), (std::vector<std::string>{"errorlog.txt", "settings.ini"}))
        << c.name;
    EXPECT_EQ(FailureLines(), 1) << c.name;
    EXPECT_EQ(ErrorReports(), 1) << c.name << ": why, in a report after the line";
  }
}

TEST_F(AutoBackupTest, ACleanupFailureDoesNotStopTheCopy) {
  // The first run into a new root: the cleanup cannot list it, the copy creates it.
  fs::remove(root_);
  engine_.AutoBackup();
  EXPECT_EQ(ErrorReports(), 1);
  EXPECT_EQ(FailureLines(), 0);
  EXPECT_EQ(ReadWhole(Backup() + "/database.vrk"), kDatabase);
}

TEST_F(AutoBackupTest, ARunNeverStartsDuringAnotherRun) {
  bool nested = false;
  int nested_yields = -1;
  host_.on_yield = [&](int) {
    if (nested) return;
    nested = true;
    host_.backup_box = dir_ / "elsewhere";  // a second run would make its folder here
    int before = host_.yields;
    engine_.AutoBackup();
    nested_yields = host_.yields - before;
    host_.backup_box = root_;
  };
  engine_.AutoBackup();
  EXPECT_EQ(nested_yields, 0) << "the nested call must return at once";
  EXPECT_FALSE(Exists(dir_ / "elsewhere"));
  EXPECT_EQ(NamesIn(root_), std::vector<std::string>{kFolderName});
  EXPECT_FALSE(engine_.running());

  host_.on_yield = nullptr;
  fs::remove_all(Backup());
  engine_.AutoBackup();  // and the next run works
  EXPECT_EQ(ReadWhole(Backup() + "/database.vrk"), kDatabase);
}

// Yields made while the temporary copy exists, that is while the copy is in progress.
constexpr const char kNoPause[] =
    "the copy made no pause: a clone, or a system copy without progress reports";

TEST_F(AutoBackupTest, ACopyTooLargeForOneChunkYieldsBetweenChunks) {
  dir_.Write("data/database.vrk", std::string(40u << 20, 'd'));
  auto copying = [&] { return !PartialCopiesIn(Backup(), RealFileSystem()).empty(); };
  int yields_while_copying = 0;
  host_.on_yield = [&](int) { yields_while_copying += copying(); };
  engine_.AutoBackup();
  ASSERT_EQ(fs::file_size(Backup() + "/database.vrk"), 40u << 20);
  if (yields_while_copying == 0) GTEST_SKIP() << kNoPause;
  // A pause after each whole chunk at least.
  EXPECT_GE(yields_while_copying, static_cast<int>((40u << 20) / kCopyChunkBytes));
}

TEST_F(AutoBackupTest, AnEndDuringAYieldLeavesNoPartialCopyBehindAsABackup) {
  dir_.Write("data/database.vrk", std::string(40u << 20, 'd'));
  auto copying = [&] { return !PartialCopiesIn(Backup(), RealFileSystem()).empty(); };
  host_.on_yield = [&](int) {
    if (copying()) throw ProgramEnded{};
  };
  bool ended = false;
  try {
    engine_.AutoBackup();
  } catch (const ProgramEnded&) {
    ended = true;
  }
  if (!ended) GTEST_SKIP() << kNoPause;
  EXPECT_FALSE(Exists(Backup() + "/database.vrk"));
  EXPECT_FALSE(engine_.running());
}
