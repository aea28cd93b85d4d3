#include <algorithm>
#include <filesystem>

#include "backup/mod_file_copy.h"
#include "backup/worker.h"
#include "engine_fixture.h"
#include "links.h"
#include "platform/mount_points.h"
#include "platform/path.h"

namespace fs = std::filesystem;

namespace {

// Month, day and year, then twelve-hour time: one minute and five seconds past midnight reads
// 12-01-05-AM. It has to agree with kNow, the time in the expected failure line.
const std::string kFolderName = "AutoBackup_12-22-2026_12-01-05-AM";

}  // namespace

class AutoBackupTest : public EngineTest {
 protected:
  // Builds the path without making the folder. A run that finds this name taken uses a later
  // second, and the tests spell that name out.
  std::string Backup() { return JoinPath(root_, kFolderName); }
  // The failure line exactly as older versions wrote it: it ends with the target folder.
  std::string FailureLine(const std::string& database_folder) {
    // Compared character by character, so the missing space after "Save From:" and "Save To:", the
    // separator at the end and the "\r\n" all matter.
    return "Auto Backup Failed! - Date & Time: " + RegionalDate(kNow) + " " + RegionalTime(kNow) +
           " - Save From:" + JoinPath(database_folder, "database.vrk") + " - Save To:" + Backup() +
           PathSeparator() + "\r\n";
  }
};

TEST_F(AutoBackupTest, CleansThenCopiesIntoANewDatedFolder) {
  std::string old = MakeBackup(14);
  std::string kept = MakeBackup(13);
  Run();
  EXPECT_FALSE(Exists(old));
  EXPECT_TRUE(Exists(kept));
  EXPECT_EQ(NamesIn(Backup()), (std::vector<std::string>{"database.vrk", "database.vrk.sha256"}));
  EXPECT_EQ(ReadWhole(Backup() + "/database.vrk"), kDatabase);
  EXPECT_EQ(ErrorLogText(), "<missing>");
}

TEST_F(AutoBackupTest, TellsItsProgressFromItsOwnFolderOnUntilTheCopyIsDone) {
  // 40u << 20 is 41,943,040 bytes, large enough for a copy to report figures on its way.
  dir_.Write("data/database.vrk", std::string(40u << 20, 'd'));
  MakeBackup(20);  // a deletion, which tells 0 % before the folder exists
  std::vector<int> told;
  std::vector<bool> folder_made;
  Run([&](int percent) {
    told.push_back(percent);
    // Recorded in step with told, so the last entries of both vectors belong to the same report.
    folder_made.push_back(Exists(Backup()));
  });
  ASSERT_EQ(fs::file_size(Backup() + "/database.vrk"), 40u << 20);
  // Must end the test when nothing was told: front and back are undefined on an empty vector.
  ASSERT_FALSE(told.empty());
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end())) << "the progress never goes back";
  EXPECT_EQ(told.front(), 0);
  EXPECT_LE(told.back(), 99) << "100 % is the end of the run, which the outcome tells";
  EXPECT_TRUE(folder_made.back());
  // Where the copy reports at all (a clone does not), the figure follows it to its end.
  if (told.back() == 0) GTEST_SKIP() << "a clone, or a system copy without progress reports";
  // Half is a loose floor: the last report need not fall near the end, but the figure must have
  // moved with the copy.
  EXPECT_GE(told.back(), 50);
}

// Each root gets an expired backup, so the one that disappears shows which root was cleaned, and
// the differing database texts show which source was copied.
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
  Run();
  EXPECT_EQ(ReadWhole(JoinPath(box_root, kFolderName) + "/database.vrk"), "the other database");
  EXPECT_FALSE(Exists(Backup()));
  EXPECT_FALSE(Exists(expired_in_box_root)) << "the cleanup prunes the root the copy went to";
  EXPECT_TRUE(Exists(expired_in_stored_root));
}

TEST_F(AutoBackupTest, ARunNeverOverwritesAnotherRunsFolder) {
  // Two programs with other databases and the same root, in the same second: the second run
  // takes the next second's name.
  Run();
  dir_.Write("data/database.vrk", "another database");
  // Nothing here sets the clock on, so this run also wants the name ending in 05 and has to move
  // to 06.
  Run();
  EXPECT_EQ(NamesIn(root_),
            (std::vector<std::string>{kFolderName, "AutoBackup_12-22-2026_12-01-06-AM"}));
  EXPECT_EQ(ReadWhole(Backup() + "/database.vrk"), kDatabase);
  EXPECT_EQ(ReadWhole(root_ + "/AutoBackup_12-22-2026_12-01-06-AM/database.vrk"),
            "another database");

  // A name taken by anything at all is skipped, up to midnight and past it.
  clock_.Set(LocalTime{2026, 12, 22, 23, 59, 59});
  // A plain file takes the last second of the day, so the next free name must roll over the date
  // as well as the time: 11-59-59-PM on the 22nd becomes 12-00-00-AM on the 23rd.
  dir_.Write("backups/AutoBackup_12-22-2026_11-59-59-PM", "a file of that name");
  Run();
  EXPECT_TRUE(Exists(root_ + "/AutoBackup_12-23-2026_12-00-00-AM/database.vrk"));
  // Moving on to a later name is no failure and writes nothing to the log.
  EXPECT_EQ(ErrorLogText(), "<missing>");
}

// A run whose second's name is taken takes the next second's, and no later one: a name ahead
// of the clock tells a time that has not come, near midnight the next day's. With both taken
// it waits for the clock's next second, and fails after a few.
TEST_F(AutoBackupTest, TonightsFolderIsNeverNamedAheadOfTheClock) {
  const LocalTime late{2026, 12, 22, 23, 59, 58};
  auto name = [](const LocalTime& t) { return BackupFolderName(t, t); };
  auto seconds = [](const LocalTime& start, int from, int to) {
    std::vector<std::string> names;
    for (int s = from; s <= to; ++s) {
      const LocalTime t = SecondsLater(start, s);
      names.push_back(BackupFolderName(t, t));
    }
    return names;
  };
  struct Case {
    const char* name;
    LocalTime start;
    std::vector<std::string> taken;  // by other runs, before this one
    std::string made;                // "" for none
    int clock_moved;                 // seconds the run waited for the clock
  };
  const Case cases[] = {
      {"its second free", kNow, {}, name(kNow), 0},
      {"its second taken", kNow, seconds(kNow, 0, 0), name(SecondsLater(kNow, 1)), 0},
      {"its second and the next taken", kNow, seconds(kNow, 0, 1), name(SecondsLater(kNow, 2)), 1},
      {"11:59:59 PM taken", SecondsLater(late, 1), seconds(late, 1, 1), name(SecondsLater(late, 2)),
       1},
      {"11:59:58 PM and 11:59:59 PM taken", late, seconds(late, 0, 1), name(SecondsLater(late, 2)),
       2},
      {"ten seconds taken", kNow, seconds(kNow, 0, 9), "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    fs::remove(dir_ / "program/errorlog.txt");
    for (const std::string& taken : c.taken) fs::create_directory(fs::path(root_) / taken);
    clock_.Set(c.start);
    std::optional<RunOutcome> outcome = Run();
    ASSERT_TRUE(outcome);
    const LocalTime ended = clock_.Now();
    EXPECT_EQ(ToLocalSeconds(ended) - ToLocalSeconds(c.start), c.clock_moved);
    EXPECT_EQ(outcome->folder_name, c.made);
    if (c.made.empty()) {
      EXPECT_EQ(FailureLines(), 1);
      EXPECT_NE(ErrorLogText().find("names of this second and the next are taken"),
                std::string::npos)
          << ErrorLogText();
      EXPECT_EQ(NamesIn(root_).size(), c.taken.size()) << "no later name is taken";
      continue;
    }
    EXPECT_EQ(ErrorLogText(), "<missing>");
    std::optional<BackupStamp> stamp = ParseBackupFolderName(c.made);
    ASSERT_TRUE(stamp);
    EXPECT_TRUE(Exists(JoinPath(root_, c.made) + "/database.vrk"));
    // At most a second ahead of the clock, and never on a date the clock has not reached.
    EXPECT_LE(stamp->day * kSecondsPerDay + stamp->second_of_day, ToLocalSeconds(ended) + 1);
    EXPECT_EQ(stamp->day, DaysFromCivil(ended.year, ended.month, ended.day));
  }
}

TEST_F(AutoBackupTest, AnotherProgramsCleanupNeverTakesTheFolderOfACopyBeingMade) {
  // A temporary copy exists an instant before its run holds it (created, then locked). Another
  // program's run whose cleanup comes by in that instant must still see the folder as taken:
  // taking the file for abandoned, then the folder for empty, would free the name, and the
  // other run would make its copy in the same folder, under the same digest file.
  const std::string other_folder = dir_.MakeFolder("other-data");
  dir_.Write("other-data/database.vrk", "the other program's database");
  FakeHost other_host;
  other_host.backup_box = root_;
  other_host.database_box = other_folder;
  BackupEngine other(RealFileSystem(), clock_, dir_.MakeFolder("other-program"));
  bool came_by = false;
  faulty_.BeforeEachCall([&](FaultyFileSystem::Op op, const std::string& path) {
    if (op != FaultyFileSystem::Op::kCreateHeldFile || came_by ||
        path.find(kFolderName) == std::string::npos || path.find(".partial") != path.size() - 8)
      return;
    came_by = true;
    // The file as the run's open makes it, before its lock.
    RealFileSystem().WriteFileAtomically(path, "");
    other.AutoBackup(PlanOf(other_host));
    if (Exists(path)) fs::remove(path);
  });
  RunOutcome outcome = Run();
  faulty_.BeforeEachCall(nullptr);
  ASSERT_TRUE(came_by);
  EXPECT_FALSE(outcome.failure) << outcome.failure->what();
  EXPECT_EQ(ReadWhole(JoinPath(Backup(), "database.vrk")), kDatabase);
  EXPECT_EQ(ReadWhole(root_ + "/AutoBackup_12-22-2026_12-01-06-AM/database.vrk"),
            "the other program's database");
  EXPECT_EQ(CheckStateOf(Backup(), RealFileSystem()), CopyCheck::kVerified);
  EXPECT_EQ(ErrorLogText(), "<missing>");
  EXPECT_EQ(ReadWhole(dir_ / "other-program/errorlog.txt"), "<missing>");
}

// Another user who can write the root moves tonight's folder away while the copy is made and
// puts a link to a folder of the user's, or that folder itself, under its name: nothing is
// written there, the copy never takes its name there, and the run fails saying so.
TEST_F(AutoBackupTest, TonightsFolderReplacedWhileTheCopyIsMadeGetsNothing) {
  struct Case {
    const char* name;
    FaultyFileSystem::Op at;  // the call into tonight's folder before which it is replaced
    const char* file;         // of that call
    bool link;                // a link put in its place, else the folder moved in
  };
  const Case cases[] = {
      {"a link, as the temporary copy is made", FaultyFileSystem::Op::kCreateHeldFile, ".partial",
       true},
      {"a link, as the digest is written", FaultyFileSystem::Op::kWriteFileAtomically,
       kDigestFileName, true},
      {"a folder moved in, as the temporary copy is made", FaultyFileSystem::Op::kCreateHeldFile,
       ".partial", false},
      {"a folder moved in, as the digest is written", FaultyFileSystem::Op::kWriteFileAtomically,
       kDigestFileName, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::remove_all(dir_ / "victim");
    fs::remove_all(dir_ / "moved-away");
    fs::create_directories(root_);
    fs::remove(dir_ / "program/errorlog.txt");
    for (int i = 0; i < 5; ++i) dir_.Write("victim/v" + std::to_string(i), "keep");
    const std::string victim = dir_ / "victim";
    bool swapped = false;
    bool held = false;
    bool links = true;
    faulty_.BeforeEachCall([&](FaultyFileSystem::Op op, const std::string& path) {
      if (swapped || op != c.at || path.find(kFolderName) == std::string::npos ||
          path.find(c.file) == std::string::npos)
        return;
      swapped = true;
      // Windows: the run's hold of its folder shares no deletion, so no one can move it.
      std::error_code refused;
      fs::rename(Backup(), dir_ / "moved-away", refused);
      if (refused) {
        held = true;
        return;
      }
      if (c.link)
        links = MakeLink(victim, Backup(), true);
      else
        fs::rename(victim, Backup());
    });
    RunOutcome outcome = Run();
    faulty_.BeforeEachCall(nullptr);
    if (!links) {
      std::cout << "skipped \"" << c.name << "\": " << kNoLinks << "\n";
      continue;
    }
    ASSERT_TRUE(swapped);
    if (held) {
      EXPECT_FALSE(outcome.failure) << outcome.failure->what();
      EXPECT_EQ(NamesIn(victim), (std::vector<std::string>{"v0", "v1", "v2", "v3", "v4"}));
      continue;
    }
    if (!c.link) fs::rename(Backup(), victim);
    ASSERT_TRUE(outcome.failure);
    EXPECT_NE(outcome.failure->description.find("replaced by another entry"), std::string::npos)
        << outcome.failure->what();
    std::vector<std::string> names = NamesIn(victim);
    EXPECT_EQ(std::count(names.begin(), names.end(), kDatabaseFileName), 0) << "no copy there";
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(ReadWhole(dir_ / ("victim/v" + std::to_string(i))), "keep");
    }
    // Whenever it was swapped, nothing at all lands there: the run writes through the folder
    // it holds, not through its name.
    EXPECT_EQ(names, (std::vector<std::string>{"v0", "v1", "v2", "v3", "v4"}));
    EXPECT_EQ(FailureLines(), 1) << ErrorLogText();
  }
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
      {"new folder not holdable",
       [&] { faulty_.FailOn(FaultyFileSystem::Op::kHoldFolder, kFolderName, SystemError::kIo); },
       SystemErrorNumber(SystemError::kIo), MessageOf(SystemError::kIo)},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "program/errorlog.txt");
    fs::remove_all(Backup());
    fs::remove_all(source);
    dir_.Write("data/database.vrk", kDatabase);
    faulty_.Clear();
    c.fault();
    Run();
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
  // The hold lasts until the test ends, so the file looks like a copy in progress for the whole
  // run.
  std::unique_ptr<FileHold> copying = RealFileSystem().CreateHeldFile(others);
  ASSERT_TRUE(copying);
  // Without a source the run fails after it has made its own folder, which is when it removes what
  // it made.
  fs::remove(dir_ / "data/database.vrk");
  Run();
  EXPECT_EQ(FailureLines(), 1);
  EXPECT_TRUE(Exists(others)) << "another run's temporary copy is never touched";
  EXPECT_FALSE(Exists(root_ + "/AutoBackup_12-22-2026_12-01-06-AM"))
      << "the folder this run made for itself is removed when empty";
}

// The "drive" folder is never created, so the root's parent is missing, as it is when a drive is
// unplugged.
TEST_F(AutoBackupTest, AMissingRootIsNotMadeWhereItsDriveIsMissing) {
  // (Where its parent exists, the root is made again: ACleanupFailureDoesNotStopTheCopy.)
  const std::string unplugged = dir_ / "drive/Backups";
  host_.backup_box = unplugged;
  SaveSetting(Settings::Key::kBackupLocation, unplugged);
  std::optional<RunOutcome> outcome = Run();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->drive_missing);
  // Checks the parent, which would have to be created before the root could be.
  EXPECT_FALSE(Exists(dir_ / "drive"));
  EXPECT_EQ(FailureLines(), 1);
  EXPECT_NE(ErrorLogText().find("does not exist; is its drive connected?"), std::string::npos)
      << ErrorLogText();
}

// A file where the root should be is told as a file: no drive to connect, nothing waited for.
TEST_F(AutoBackupTest, ARootThatIsAFileIsToldAsAFile) {
  fs::remove_all(root_);
  dir_.Write("backups", "not a folder");
  std::optional<RunOutcome> outcome = Run();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->failure);
  EXPECT_FALSE(outcome->drive_missing);
  const std::string told = "the backup folder \"" + root_ + "\" is a file, not a folder";
  EXPECT_EQ(outcome->failure->reason, told);
  const std::string log = ErrorLogText();
  // After the cleanup's own report of the root it could not list.
  EXPECT_NE(log.find(FailureLine(database_folder_)), std::string::npos)
      << "the known line, as it always was: " << log;
  EXPECT_EQ(FailureLines(), 1);
  EXPECT_NE(log.find(told), std::string::npos) << log;
  EXPECT_EQ(log.find("drive connected"), std::string::npos) << log;
  EXPECT_EQ(ReadWhole(root_), "not a folder");
}

TEST_F(AutoBackupTest, ARootStoredWithItsVolumeIsRefusedOnAnyOther) {
  const std::string volume = VolumeOf(root_);
  // In a chroot the mount table may show no file system for the test's folders at all; a root
  // chosen there is stored without a volume and keeps the older rules.
  if (volume.empty()) GTEST_SKIP() << "the mount table shows no file system for " << root_;
  const std::string other = "uuid:0000-not-this-one";
  ASSERT_NE(volume, other);
  // A stored setting joins a volume to the root it was chosen for. It can refuse a run when that
  // root is the one in use: the other volume stored for root_ stops the copy, while the same
  // volume stored for "old root" does not.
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
    // A copy left by the case before would make the check for this one's database pass, so the
    // root is emptied first. The case's own change comes after that, since some cases remove the
    // root again.
    fs::remove_all(root_);
    fs::create_directory(root_);
    fs::remove(dir_ / "program/errorlog.txt");
    SaveSetting(Settings::Key::kBackupVolume, c.setting);
    c.make();
    std::optional<RunOutcome> outcome = Run();
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_EQ(Exists(JoinPath(Backup(), "database.vrk")), c.made) << c.name << ErrorLogText();
    EXPECT_EQ(outcome->drive_missing, c.drive_missing) << c.name;
    // The case with a file in the root's place fails too but must stay out of this branch, because
    // NamesIn needs a folder to list.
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
    Run();
    // The path that an empty root would give if it were joined without a check.
    EXPECT_FALSE(Exists(JoinPath("", kFolderName))) << c.name;
    EXPECT_FALSE(Exists(Backup())) << c.name;
    // Lists the whole program folder, so a stray backup folder or database there would show up.
    EXPECT_EQ(NamesIn(dir_ / "program"), (std::vector<std::string>{"errorlog.txt", "settings.ini"}))
        << c.name;
    EXPECT_EQ(FailureLines(), 1) << c.name;
    EXPECT_EQ(ErrorReports(), 1) << c.name << ": why, in a report after the line";
  }
}

TEST_F(AutoBackupTest, ACleanupFailureDoesNotStopTheCopy) {
  // The first run into a new root: the cleanup cannot list it, the copy creates it. A root
  // that is not there kept nothing from going: no refusal to tell.
  fs::remove(root_);
  RunOutcome outcome = Run();
  EXPECT_EQ(ErrorReports(), 1);
  EXPECT_EQ(FailureLines(), 0);
  EXPECT_FALSE(outcome.failure);
  EXPECT_TRUE(outcome.cleanup_failures.empty()) << outcome.cleanup_failures.front().description;
  EXPECT_EQ(ReadWhole(Backup() + "/database.vrk"), kDatabase);
  // An expired folder that cannot be deleted is told to the run, and the copy is made.
  const std::string expired = MakeBackup(20);
  faulty_.FailOn(FaultyFileSystem::Op::kRemoveFile, BaseName(expired), SystemError::kAccessDenied);
  clock_.Set(SecondsLater(kNow, 5));
  outcome = Run();
  EXPECT_FALSE(outcome.failure);
  ASSERT_EQ(outcome.cleanup_failures.size(), 1u) << "the run is told what its cleanup was refused";
  EXPECT_NE(ErrorLogText().find(outcome.cleanup_failures[0].description), std::string::npos);
  EXPECT_TRUE(Exists(expired));
  EXPECT_EQ(ReadWhole(JoinPath(root_, outcome.folder_name) + "/database.vrk"), kDatabase);
}

TEST_F(AutoBackupTest, ARunStoppedDuringTheCopyLeavesNothingOfItsOwnBehind) {
  dir_.Write("data/database.vrk", std::string(40u << 20, 'd'));
  // True once a temporary copy exists in the run's folder. Reports told before that, as during the
  // cleanup, let the run go on.
  auto copying = [&] { return !PartialCopiesIn(Backup(), RealFileSystem()).empty(); };
  bool stopped = false;
  try {
    Run([&](int) {
      // Thrown out of the progress callback, so the run is left from the middle of its copy and
      // has to tidy up while the exception passes through.
      if (copying()) throw JobStopped{};
    });
  } catch (const JobStopped&) {
    stopped = true;
  }
  // If no report came while the temporary copy existed, nothing was stopped and the checks below
  // would prove nothing.
  if (!stopped)
    GTEST_SKIP() << "the copy made no pause: a clone, or a system copy without "
                    "progress reports";
  EXPECT_FALSE(Exists(Backup())) << "neither the temporary copy nor the folder made for it";
  Run();  // and the next run works
  // The second run gets the first name again, which shows that the stopped run no longer occupies
  // it, and the full text shows that no partial data was reused.
  EXPECT_EQ(ReadWhole(Backup() + "/database.vrk"), std::string(40u << 20, 'd'));
}
