/*
 * Checks how the outcome of a backup run becomes the text and the icon look a user sees. Most
 * tests run the engine against a fake clock and a file system that fails on request, hand the
 * outcome to a BackupStatus, and compare its Tooltip and Look at a chosen time. Around a run the
 * status hears RunStarted, then SetProgress, then RunEnded; backups already on disk reach it
 * through NewestCompleteBackup and FoundUnderRoot. Lost log entries, damaged copies and whether
 * runs are due are set separately and stay in force between runs, so the order of rows and calls
 * matters where one status serves several cases.
 */
#include "app/backup_status.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/nightly_schedule.h"
#include "engine_fixture.h"

namespace fs = std::filesystem;

namespace {

// The month is fixed because the fixture's clock starts on December 22, 2026, at 12:01:05 AM; a
// test picks only the day and the time around that moment.
LocalTime At(int day, int hour, int minute, int second = 0) {
  return LocalTime{2026, 12, day, hour, minute, second};
}

std::string DateAndTime(const LocalTime& t) {
  return RegionalDate(t) + " " + RegionalTime(t);
}

// The expected text is asked of the system at run time, so the comparison does not depend on the
// platform's own wording of the error.
std::string ReasonOf(SystemError error) {
  return SystemErrorText(SystemErrorNumber(error));
}

}  // namespace

class BackupStatusTest : public EngineTest {
 protected:
  // GoogleTest builds a new fixture for each test, so a test begins with a status that knows
  // nothing. Within a test it keeps its state: a loop that needs a clean start has to make its
  // own.
  BackupStatus status_;
};

TEST_F(BackupStatusTest, TheEngineTellsWhatEachRunEndedWith) {
  std::optional<RunOutcome> made = Run();
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->succeeded());
  EXPECT_FALSE(made->warning);
  EXPECT_EQ(made->folder_name, "AutoBackup_12-22-2026_12-01-05-AM");
  EXPECT_EQ(ReadWhole(JoinPath(JoinPath(root_, made->folder_name), "database.vrk")), kDatabase);

  // The same second is taken: the run moves on to the next one, and says which it made.
  std::optional<RunOutcome> second = Run();
  // The clock has not moved since the first run, so the later second in the name comes from the
  // taken folder alone.
  ASSERT_TRUE(second);
  EXPECT_EQ(second->folder_name, "AutoBackup_12-22-2026_12-01-06-AM");

  faulty_.FailOn(FaultyFileSystem::Op::kCopyData, "", SystemError::kNoSpace);
  // Both 12:01:05 and 12:01:06 are taken by now, and a third run there would have to wait for the
  // clock. At 3:04:05 AM the name is free, so the run ends at exactly the time set here, which the
  // check of the end time relies on.
  clock_.Set(At(22, 3, 4, 5));
  std::optional<RunOutcome> failed = Run();
  ASSERT_TRUE(failed);
  ASSERT_TRUE(failed->failure);
  EXPECT_FALSE(failed->succeeded());
  EXPECT_EQ(failed->folder_name, "");
  EXPECT_EQ(failed->failure->number, SystemErrorNumber(SystemError::kNoSpace));
  EXPECT_EQ(ToLocalSeconds(failed->ended), ToLocalSeconds(At(22, 3, 4, 5)));
  EXPECT_EQ(FailureLines(), 1) << "the log keeps its line";
  EXPECT_EQ(ErrorReports(), 1);
}

// One status is followed from no backup at all, through a failure, to a success. Having runs due
// is not enough for a warning: with no earlier backup known, the look stays normal.
TEST_F(BackupStatusTest, FollowsAFailedRunAndTheSuccessAfterIt) {
  status_.SetRunsDue(true);
  EXPECT_EQ(status_.Tooltip(kNow), "No backup yet");
  EXPECT_EQ(status_.Look(kNow), IconLook::kNormal);

  faulty_.FailOn(FaultyFileSystem::Op::kCopyData, "", SystemError::kNoSpace);
  status_.RunStarted();
  status_.RunEnded(Run());
  EXPECT_EQ(status_.Tooltip(kNow),
            "Last backup failed at " + RegionalTime(kNow) + ": " + ReasonOf(SystemError::kNoSpace));
  EXPECT_EQ(status_.Look(kNow), IconLook::kWarning);
  // Seen the next day, the failure carries its date.
  const LocalTime next_day = At(23, 0, 0, 30);
  // This is 23 hours, 59 minutes and 25 seconds after the failure, so the date appears because the
  // calendar day changed, not because a full day went by.
  EXPECT_EQ(status_.Tooltip(next_day),
            "Last backup failed at " + DateAndTime(kNow) + ": " + ReasonOf(SystemError::kNoSpace));

  faulty_.Clear();
  status_.RunStarted();
  status_.RunEnded(Run());
  EXPECT_EQ(status_.Tooltip(kNow), "Last backup: " + DateAndTime(kNow) + " (OK)");
  EXPECT_EQ(status_.Look(kNow), IconLook::kNormal);
  // The bound is inclusive: a backup that ended in the very second asked about counts, and one
  // second later it does not.
  EXPECT_TRUE(status_.HasBackupSince(ToLocalSeconds(kNow)));
  EXPECT_FALSE(status_.HasBackupSince(ToLocalSeconds(kNow) + 1));
}

TEST_F(BackupStatusTest, ALogThatCannotBeWrittenIsToldOnTheSecondLine) {
  const std::string lost = "errorlog.txt cannot be written";
  struct Case {
    const char* name;
    bool fails;  // else the run succeeds
    bool lost;
    IconLook look;
  };
  const Case cases[] = {
      {"a failed run, its entries lost", true, true, IconLook::kWarning},
      {"a failed run, logged", true, false, IconLook::kWarning},
      {"a good run after a lost entry", false, true, IconLook::kWarning},
      {"a good run, the log written since", false, false, IconLook::kNormal},
  };
  status_.SetLogEntryLost(true);
  EXPECT_EQ(status_.Tooltip(kNow), "No backup yet\n" + lost);
  EXPECT_EQ(status_.Look(kNow), IconLook::kWarning);
  for (const Case& c : cases) {
    // The two failing rows leave no folder, so the good rows take 12:01:05 and 12:01:06. A third
    // good row would find both names taken, and its run would wait and move the clock away from
    // kNow.
    SCOPED_TRACE(c.name);
    faulty_.Clear();
    if (c.fails) faulty_.FailOn(FaultyFileSystem::Op::kCopyData, "", SystemError::kNoSpace);
    status_.RunStarted();
    status_.RunEnded(Run());
    // The notice is switched off first to read the run's line by itself; switching it on again
    // must then add one line and leave the first unchanged.
    status_.SetLogEntryLost(false);
    const std::string run_line = status_.Tooltip(kNow);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(run_line.rfind(c.fails ? "Last backup failed at " : "Last backup: ", 0), 0u)
        << run_line;
    status_.SetLogEntryLost(c.lost);
    EXPECT_EQ(status_.Tooltip(kNow), c.lost ? run_line + "\n" + lost : run_line);
    EXPECT_EQ(status_.Look(kNow), c.look);
  }
  // A run in progress still looks busy.
  status_.SetLogEntryLost(true);
  status_.RunStarted();
  // Busy wins over the warning look. The last run was good, yet the second line holds the lost log
  // entry and not the last backup, which is shown there when nothing is wrong.
  EXPECT_EQ(status_.Look(kNow), IconLook::kBusy);
  EXPECT_EQ(status_.Tooltip(kNow), "Backup in progress: 0 %\n" + lost);
}

TEST_F(BackupStatusTest, IsBusyWithItsProgressWhileARunWorks) {
  status_.SetRunsDue(true);
  MakeBackup(0);
  status_.FoundUnderRoot(NewestCompleteBackup(root_, clock_.Now(), faulty_));
  // At 40 MiB a copy made in chunks has room to report more than once; a clone may finish without
  // such reports, so the test asks for no particular percentage.
  dir_.Write("data/database.vrk", std::string(40u << 20, 'd'));
  std::vector<IconLook> looks;
  std::vector<std::string> tooltips;
  status_.RunStarted();
  // Taken before the run begins, so 0 % here comes from RunStarted and not from a report of the
  // engine.
  tooltips.push_back(status_.Tooltip(kNow));
  status_.RunEnded(Run([&](int percent) {
    status_.SetProgress(percent);
    looks.push_back(status_.Look(kNow));
    tooltips.push_back(status_.Tooltip(kNow));
  }));
  ASSERT_FALSE(looks.empty());
  for (IconLook look : looks) EXPECT_EQ(look, IconLook::kBusy);
  EXPECT_EQ(tooltips.front(),
            "Backup in progress: 0 %\nLast backup: " + DateAndTime(At(22, 0, 1)) + " (OK)");
  // One entry was stored before the run, so more than two means at least two reports came from it.
  if (tooltips.size() > 2) {  // a copy in chunks tells how far it is
    EXPECT_NE(tooltips.back().find("Backup in progress: "), std::string::npos);
  }
  EXPECT_EQ(status_.Look(kNow), IconLook::kNormal);
  // The finished run replaces the backup found on disk: the time goes from 12:01:00 to 12:01:05
  // AM.
  EXPECT_EQ(status_.Tooltip(kNow), "Last backup: " + DateAndTime(kNow) + " (OK)");
}

TEST_F(BackupStatusTest, AKeptCopyWithAWarningShowsTheWarning) {
  RunOutcome outcome;
  outcome.folder_name = "AutoBackup_12-22-2026_12-01-05-AM";
  // Of the two texts only the first, the reason, reaches the tooltip; the remark on consistency is
  // left out. With a warning but no failure the run still counts as the last backup.
  outcome.warning = ProgramFailure("Copy file", {"/d/database.vrk"}, SystemError::kBusy,
                                   "the file changed while it was being copied, 3 times in a row",
                                   "the copy may not be consistent");
  outcome.ended = kNow;
  status_.SetRunsDue(true);
  status_.RunEnded(outcome);
  EXPECT_EQ(status_.Tooltip(kNow), "Last backup: " + DateAndTime(kNow) +
                                       " (with a warning)\nthe file changed while it was being "
                                       "copied, 3 times in a row");
  EXPECT_EQ(status_.Look(kNow), IconLook::kWarning);
}

// A night counts as missed once its minute has passed: with last night's copy as the newest,
// 12:01:59 AM is still fine and 12:02:00 AM is not. A copy two nights old is late even at 12:00:30
// AM, because the night between had its turn. A folder without a database does not count, and
// nothing is missed when no run was due or no backup is known.
TEST_F(BackupStatusTest, TellsAMissedNightFromTheFoldersFoundAtStart) {
  struct Backup {
    int days_ago;
    bool with_copy;
  };
  struct Case {
    const char* name;
    std::vector<Backup> backups;
    bool runs_due;
    LocalTime now;
    int last_days_ago;  // the backup the tooltip names; -1 for none
    bool missing;
  };
  const Case cases[] = {
      {"none at all", {}, true, At(22, 10, 0), -1, false},
      {"made tonight", {{0, true}, {1, true}}, true, At(22, 10, 0), 0, false},
      {"last night's, seen before tonight's 12:01 AM",
       {{1, true}},
       true,
       At(22, 0, 0, 59),
       1,
       false},
      {"last night's, within tonight's minute 12:01 AM",
       {{1, true}},
       true,
       At(22, 0, 1, 59),
       1,
       false},
      {"last night's, seen after tonight's 12:01 AM", {{1, true}}, true, At(22, 0, 2), 1, true},
      {"two nights old", {{2, true}}, true, At(22, 0, 0, 30), 2, true},
      {"tonight's folder holds no copy", {{0, false}, {3, true}}, true, At(22, 10, 0), 3, true},
      {"no folders set, so no run was due", {{1, true}}, false, At(22, 10, 0), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    for (const Backup& b : c.backups) MakeBackup(b.days_ago, b.with_copy);
    // The name has the right beginning but no date, so the copy inside must not count, not even in
    // the row that has no other backup.
    dir_.Write("backups/AutoBackup_no date/database.vrk", "not a backup");
    BackupStatus status;
    status.SetRunsDue(c.runs_due);
    status.FoundUnderRoot(NewestCompleteBackup(root_, c.now, faulty_));

    // For 3 days ago this gives December 19 at midnight, and the minute set next makes it 12:01
    // AM, the time in the names MakeBackup gives. With -1 the result is December 23, which goes
    // unused as that row expects no backup.
    LocalTime last = CivilFromDays(DaysFromCivil(2026, 12, 22) - c.last_days_ago);
    last.minute = 1;
    std::string expected = "No backup yet";
    if (c.missing) {
      expected = "Last night's backup is missing (last one: " + RegionalDate(last) + ")";
    } else if (c.last_days_ago >= 0) {
      expected = "Last backup: " + DateAndTime(last) + " (OK)";
    }
    EXPECT_EQ(status.NightMissing(c.now), c.missing);
    EXPECT_EQ(status.Tooltip(c.now), expected);
    EXPECT_EQ(status.Look(c.now), c.missing ? IconLook::kWarning : IconLook::kNormal);
  }
}

// A failed run does not replace the backup found before it. The failure comes first, with the time
// alone as it is seen the same day, and the second line still names December 20.
TEST_F(BackupStatusTest, AFailureAfterAMissedNightShowsBoth) {
  MakeBackup(2);
  status_.SetRunsDue(true);
  status_.FoundUnderRoot(NewestCompleteBackup(root_, clock_.Now(), faulty_));
  faulty_.FailOn(FaultyFileSystem::Op::kCopyData, "", SystemError::kNoSpace);
  clock_.Set(At(22, 9, 0));
  status_.RunEnded(Run());
  LocalTime last = At(20, 0, 1);
  EXPECT_EQ(status_.Tooltip(At(22, 9, 0)),
            "Last backup failed at " + RegionalTime(At(22, 9, 0)) + ": " +
                ReasonOf(SystemError::kNoSpace) +
                "\nLast night's backup is missing (last one: " + RegionalDate(last) + ")");
}

TEST(ShortReasonTest, KeepsTheMessageAndCutsItShort) {
  const std::string long_message(70, 'x');
  // Two-byte characters throughout: a cut never splits one.
  std::string accented;
  for (int i = 0; i < 40; ++i) accented += "\xc3\xa9";
  struct Case {
    Failure failure;
    std::string reason;
  };
  // The limit is 60 bytes with the dots included. The long plain message keeps 57 bytes and gets 3
  // dots, 60 in all; the accented one would be split at 57, so it keeps 28 characters, 56 bytes,
  // and ends at 59. Line ends and a closing full stop are dropped, and so is the advice that
  // follows a reason.
  const Case cases[] = {
      {OsFailure("Copy file", {"/b/x"}, SystemErrorNumber(SystemError::kNoSpace)),
       ReasonOf(SystemError::kNoSpace)},
      {ProgramFailure("Create folder", {"E:\\B"}, SystemError::kNotFound,
                      "the backup folder \"E:\\B\" does not exist", "is its drive connected?"),
       "the backup folder \"E:\\B\" does not exist"},
      {Failure(kProgramSource, 0, "no backup folder is chosen"), "no backup folder is chosen"},
      {Failure("Copy file", 5, "Copy file \"C:\\d\": Access denied.\r\n",
               SystemError::kAccessDenied, "Access denied.\r\n", "Access denied.\r\n", {"C:\\d"}),
       "Access denied"},
      // The ideographic stop of a Japanese message goes as a full stop does; a question mark
      // stays.
      {Failure("Copy file", 2, "", SystemError::kNotFound,
               "\u30d5\u30a1\u30a4\u30eb\u304c\u898b\u3064\u304b\u308a\u307e\u305b\u3093\u3002\r\n",
               "", {"C:\\d"}),
       "\u30d5\u30a1\u30a4\u30eb\u304c\u898b\u3064\u304b\u308a\u307e\u305b\u3093"},
      {ProgramFailure("Copy file", {"/d"}, SystemError::kOther, "is its drive connected?"),
       "is its drive connected?"},
      {ProgramFailure("Copy file", {"/d"}, SystemError::kOther, long_message),
       long_message.substr(0, 57) + "..."},
      {ProgramFailure("Copy file", {"/d"}, SystemError::kOther, accented),
       accented.substr(0, 56) + "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShortReason(c.failure), c.reason) << c.failure.description;
    EXPECT_LE(ShortReason(c.failure).size(), 60u);
  }
}

// The notice is built from the folder names alone, as no such folders are made here. It gives the
// date of the first name and counts the others, and each new list replaces the one before, so an
// empty list brings the normal look back.
TEST_F(BackupStatusTest, ADamagedCopyIsToldOnTheSecondLineUntilNoneIs) {
  const std::string first = "AutoBackup_12-20-2026_12-01-00-AM";
  const std::string second = "AutoBackup_12-21-2026_03-15-09-PM";
  struct Case {
    const char* name;
    std::vector<std::string> damaged;
    std::string line;  // the second line of the tooltip; "" for none
    IconLook look;
  };
  const Case cases[] = {
      {"one", {first}, "The backup of 12-20-2026 is damaged", IconLook::kWarning},
      {"two",
       {first, second},
       "The backups of 12-20-2026 and 1 more are damaged",
       IconLook::kWarning},
      {"none any more", {}, "", IconLook::kNormal},
  };
  status_.SetRunsDue(true);
  status_.RunStarted();
  status_.RunEnded(Run());
  const std::string run_line = status_.Tooltip(kNow);
  ASSERT_EQ(run_line.rfind("Last backup: ", 0), 0u) << run_line;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status_.SetDamaged(c.damaged);
    EXPECT_EQ(status_.Tooltip(kNow), c.line.empty() ? run_line : run_line + "\n" + c.line);
    EXPECT_EQ(status_.Look(kNow), c.look);
  }
  EXPECT_EQ(DamagedBackupNotice(second), "The backup of 12-21-2026 is damaged");
}

// A folder someone else put in the root, with a copy and a matching digest, is never the last
// backup: the user's own nights are judged, and a missed one is still told.
TEST_F(BackupStatusTest, APlantedFolderNeverHidesAMissedNight) {
  struct Case {
    const char* what;
    LocalTime named;
    bool foreign;
    bool missing;
  };
  const LocalTime now = At(22, 9, 0);
  const Case cases[] = {
      {"dated in 2099", {2099, 1, 1, 0, 1, 0}, false, true},
      {"another user's, made last night", At(22, 0, 1), true, true},
      {"the user's own, made last night", At(22, 0, 1), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    fs::create_directory(root_);
    // The last two rows use the same folder name, so an ownership mark left over from one would
    // spoil the other.
    faulty_.Clear();
    MakeProvenBackup(2, "the user's copy");
    const std::string name = BackupFolderName(c.named, c.named);
    dir_.Write("backups/" + name + "/database.vrk", "planted");
    // The digest fits the planted copy, so checking the content cannot rule the folder out; only
    // its future date or its owner can. The last row has the same folder without the foreign
    // owner, and there it counts.
    dir_.Write("backups/" + name + "/" + kDigestFileName, DigestFileText(Sha256Of("planted")));
    if (c.foreign) faulty_.OwnedByAnotherUser(name);
    BackupStatus status;
    status.SetRunsDue(true);
    status.FoundUnderRoot(NewestCompleteBackup(root_, now, faulty_));
    EXPECT_EQ(status.NightMissing(now), c.missing);
    LocalTime last = At(20, 0, 1);
    EXPECT_EQ(status.Tooltip(now),
              c.missing ? "Last night's backup is missing (last one: " + RegionalDate(last) + ")"
                        : "Last backup: " + RegionalDate(c.named) + " " + RegionalTime(c.named) +
                              " (OK)");
  }
}
