/*
 * Tests how kept backups are read back night by night and compared with their digests. Two tables
 * call CopiesToCheck on lists held in memory and compare the turns it picks; the fixture's tests
 * run the engine on real folders through a file system that can fail or falsify chosen operations.
 * Each check returns a cursor and a round's end, and these must go into the plan of the next
 * night, or the rotation does not move on. The simulated nights keep the program's order: set the
 * clock, make the backup, then check the older copies with the new copy's size as budget.
 */
#include "backup/kept_copies.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "backup/copy_digest.h"
#include "backup/worker.h"
#include "engine_fixture.h"
#include "tampering_file_system.h"

namespace fs = std::filesystem;

namespace {

// A copy of the table's: day d of December 2026, 12:01:00 AM; read since it was made unless
// told.
KeptCopy Copy(int day, std::uint64_t bytes, bool read_since_made = true) {
  // The time of day is the same for every copy, so two calls for one day give the same folder name
  // and names can be compared as plain strings. The stamp is parsed back from the name just built,
  // which is why the result is dereferenced without a check.
  const LocalTime at{2026, 12, day, 0, 1, 0};
  return {BackupFolderName(at, at),
          *ParseBackupFolderName(BackupFolderName(at, at)),
          bytes,
          {},
          read_since_made};
}

KeptCopy Unread(int day, std::uint64_t bytes) {
  return Copy(day, bytes, false);
}

// The size plays no part in the name, so 0 will do.
std::string NameOfDay(int day) {
  return Copy(day, 0).folder_name;
}

// A turn of the ordinary round: the flag for an early read is not given and keeps its default,
// which the second table compares as well.
CheckTurn Turn(std::size_t copy, int round_end_day) {
  return {copy, NameOfDay(round_end_day)};
}

}  // namespace

// Each row gives the state left by the night before and the exact turns expected, in order. A turn
// also carries the round's end it belongs to, so one night's list can show an old round finishing
// and a new one starting.
TEST(CopiesToCheckTest, GoesOverTheRoundFromTheCursorWithinTheBudgetAndAtLeastOne) {
  struct Case {
    const char* name;
    std::vector<KeptCopy> copies;  // oldest first
    std::string cursor;
    std::string round_end;
    std::uint64_t budget;
    std::vector<CheckTurn> chosen;
  };
  const std::vector<KeptCopy> three = {Copy(10, 100), Copy(11, 100), Copy(12, 100)};
  const std::vector<KeptCopy> four = {Copy(10, 100), Copy(11, 100), Copy(12, 100), Copy(13, 100)};
  // Falls between two copies of the table: the one of day 11 was made at 12:01 AM, before this 5
  // PM, and that of day 12 after it. A round ending here therefore still holds the copies 0 and 1,
  // found by comparing times and not by looking the name up.
  const std::string gone = "AutoBackup_12-11-2026_05-00-00-PM";
  // The budget is a running sum that the first copy may exceed but no later one. With 250 and
  // copies of 100, two fit and the third would make 300. With sizes 5, 50, 5 and a budget of 20,
  // the 50 ends the night at once: the last 5 would fit, but taking it would jump over a copy in
  // the rotation.
  const Case cases[] = {
      {"no copies", {}, "", "", 100, {}},
      {"no cursor: the oldest", three, "", "", 100, {Turn(0, 12)}},
      {"a budget of two", three, "", "", 250, {Turn(0, 12), Turn(1, 12)}},
      {"on from the cursor", three, NameOfDay(10), "", 100, {Turn(1, 12)}},
      {"the newest checked last: round again", three, NameOfDay(12), "", 100, {Turn(0, 12)}},
      {"round past the newest", three, NameOfDay(11), "", 200, {Turn(2, 12), Turn(0, 12)}},
      {"never one twice", three, NameOfDay(11), "", 1000, {Turn(2, 12), Turn(0, 12), Turn(1, 12)}},
      {"a cursor whose folder is gone",
       three,
       "AutoBackup_12-10-2026_05-00-00-PM",
       "",
       100,
       {Turn(1, 12)}},
      {"a cursor older than all", three, NameOfDay(1), "", 100, {Turn(0, 12)}},
      {"a cursor that names no backup", three, "garbage", "", 100, {Turn(0, 12)}},
      {"a copy larger than the budget still has its turn",
       {Copy(10, 5000), Copy(11, 10)},
       "",
       "",
       100,
       {Turn(0, 11)}},
      {"a budget of nothing", three, NameOfDay(10), "", 0, {Turn(1, 12)}},
      {"the next too large ends the night",
       {Copy(10, 5), Copy(11, 50), Copy(12, 5)},
       "",
       "",
       20,
       {Turn(0, 12)}},
      // Rounds: the copies made since a round began wait for the next one.
      {"within the round", four, NameOfDay(10), NameOfDay(11), 100, {Turn(1, 11)}},
      {"the round's end read last: a new round from the oldest",
       four,
       NameOfDay(11),
       NameOfDay(11),
       100,
       {Turn(0, 13)}},
      {"the newer copies wait for the next round, and none is read twice a night",
       four,
       NameOfDay(10),
       NameOfDay(11),
       300,
       {Turn(1, 11), Turn(0, 13), Turn(2, 13)}},
      {"from the oldest up to the round's end, then a new round",
       four,
       "",
       NameOfDay(11),
       1000,
       {Turn(0, 11), Turn(1, 11), Turn(2, 13), Turn(3, 13)}},
      {"a round's end whose folder is gone",
       four,
       NameOfDay(10),
       gone,
       200,
       {CheckTurn{1, gone}, Turn(0, 13)}},
      {"a round's end older than all copies",
       four,
       NameOfDay(12),
       NameOfDay(1),
       100,
       {Turn(0, 13)}},
      {"a cursor past the round's end", four, NameOfDay(12), NameOfDay(11), 100, {Turn(0, 13)}},
      {"a round's end that names no backup: the newest",
       four,
       NameOfDay(12),
       "garbage",
       100,
       {Turn(3, 13)}},
  };
  for (const Case& c : cases) {
    std::vector<CheckTurn> chosen = CopiesToCheck(c.copies, c.cursor, c.round_end, c.budget);
    EXPECT_EQ(chosen.size(), c.chosen.size()) << c.name;
    // A wrong count does not end the test, so the loop stops at the shorter list: the turns both
    // have are still compared, and neither vector is read past its end.
    for (std::size_t i = 0; i < std::min(chosen.size(), c.chosen.size()); ++i) {
      EXPECT_EQ(chosen[i].copy, c.chosen[i].copy) << c.name << ", turn " << i;
      EXPECT_EQ(chosen[i].round_end, c.chosen[i].round_end) << c.name << ", turn " << i;
    }
  }
}

// Covers the copies newer than the round's end that have not been read since they were made. They
// come before the round's turns and have a budget of their own, so neither kind can starve the
// other.
TEST(CopiesToCheckTest, ReadsTheCopiesMadeSinceTheRoundBeganAndNotReadSinceFirst) {
  struct Case {
    const char* name;
    std::vector<KeptCopy> copies;  // oldest first
    std::string cursor;
    std::string round_end;
    std::uint64_t budget;
    std::vector<CheckTurn> chosen;
  };
  // An early read carries the end of the round still under way, because it neither moves that
  // round on nor closes it.
  const auto early = [](std::size_t copy, int round_end_day) {
    return CheckTurn{copy, NameOfDay(round_end_day), true};
  };
  // In the row of several unread copies the budget of 250 is spent twice. The early reads take
  // copies 2 and 3 for 200, as a third would make 300. The round then takes copy 1, reaches its
  // end, and starts anew with copy 0 up to day 14; copies 2 and 3 were read already this night,
  // and copy 4 would again make 300.
  const Case cases[] = {
      {"last night's copy, then the round's",
       {Copy(10, 100), Copy(11, 100), Copy(12, 100), Unread(13, 100)},
       NameOfDay(10),
       NameOfDay(12),
       100,
       {early(3, 12), Turn(1, 12)}},
      {"read since it was made: the round's alone",
       {Copy(10, 100), Copy(11, 100), Copy(12, 100), Copy(13, 100)},
       NameOfDay(10),
       NameOfDay(12),
       100,
       {Turn(1, 12)}},
      {"several unread: the oldest first, within a budget of their own",
       {Copy(10, 100), Copy(11, 100), Unread(12, 100), Unread(13, 100), Unread(14, 100)},
       NameOfDay(10),
       NameOfDay(11),
       250,
       {early(2, 11), early(3, 11), Turn(1, 11), Turn(0, 14)}},
      {"a young copy larger than the budget is still read, and the round has its turn",
       {Copy(10, 100), Unread(11, 5000), Unread(12, 10)},
       "",
       NameOfDay(10),
       100,
       {early(1, 10), Turn(0, 10)}},
      {"an unread copy the round holds waits for its turn",
       {Unread(10, 100), Copy(11, 100), Copy(12, 100)},
       NameOfDay(10),
       NameOfDay(12),
       100,
       {Turn(1, 12)}},
      {"no round's end known: every copy is the round's",
       {Copy(10, 100), Unread(11, 100), Unread(12, 100)},
       "",
       "",
       100,
       {Turn(0, 12)}},
      {"a round's end whose folder is gone still parts the young copies",
       {Copy(10, 100), Copy(11, 100), Unread(13, 100)},
       NameOfDay(10),
       "AutoBackup_12-12-2026_05-00-00-PM",
       100,
       {CheckTurn{2, "AutoBackup_12-12-2026_05-00-00-PM", true},
        CheckTurn{1, "AutoBackup_12-12-2026_05-00-00-PM"}}},
      {"read early, never again by a new round the same night",
       {Copy(10, 100), Copy(11, 100), Unread(12, 100)},
       NameOfDay(11),
       NameOfDay(11),
       1000,
       {early(2, 11), Turn(0, 12), Turn(1, 12)}},
  };
  for (const Case& c : cases) {
    std::vector<CheckTurn> chosen = CopiesToCheck(c.copies, c.cursor, c.round_end, c.budget);
    EXPECT_EQ(chosen.size(), c.chosen.size()) << c.name;
    for (std::size_t i = 0; i < std::min(chosen.size(), c.chosen.size()); ++i) {
      EXPECT_EQ(chosen[i].copy, c.chosen[i].copy) << c.name << ", turn " << i;
      EXPECT_EQ(chosen[i].round_end, c.chosen[i].round_end) << c.name << ", turn " << i;
      EXPECT_EQ(chosen[i].early, c.chosen[i].early) << c.name << ", turn " << i;
    }
  }
}

// Puts a tampering layer between the engine and the real disk. Tests arrange and inspect folders
// directly through the real file system, so only what the engine itself does meets the faults.
class KeptCopiesTest : public FolderTest {
 protected:
  KeptCopiesTest() : tampering_(RealFileSystem()), engine_(tampering_, clock_, program_) {}

  // Carries the state of the rotation: the cursor and the round's end that an earlier check
  // returned.
  RunPlan Plan(const std::string& checked_last = "", const std::string& round_end = "") {
    RunPlan plan{root_, database_folder_, "", {"FrmMain", "VRK Auto Backup v1.0.0"}};
    plan.checked_last = checked_last;
    plan.check_round_end = round_end;
    return plan;
  }
  // Passes on a cursor but no round's end; tests that follow a round over several nights call the
  // engine themselves with both.
  CheckOutcome Check(const std::string& checked_last, std::uint64_t budget,
                     const RunProgress& progress = nullptr) {
    return engine_.CheckKeptCopies(Plan(checked_last), "", budget, progress);
  }
  static std::string NameOf(const std::string& folder) {
    return fs::path(folder).filename().string();
  }
  std::string Marker(const std::string& folder) { return JoinPath(folder, kDamagedMarkerName); }

  // Must stay declared before engine_: members are initialised in the order of declaration, and
  // the engine's constructor is given this one.
  TamperingFileSystem tampering_;
  BackupEngine engine_;
};

TEST_F(KeptCopiesTest, EveryKeptCopyIsCheckedOnceWithinTwoWeeks) {
  // Thirteen older copies and tonight's: the budget of tonight's copy reads one a night.
  std::vector<std::string> older;
  // Adding 100 keeps the number at three digits, so each text, from \"copy 113\" to \"copy 101\",
  // is 8 bytes long. The budget of 8 used below then pays for exactly one copy a night.
  for (int days_ago = 13; days_ago >= 1; --days_ago)
    older.push_back(NameOf(MakeProvenBackup(days_ago, "copy " + std::to_string(100 + days_ago))));
  const std::string tonight = NameOf(MakeProvenBackup(0, "copy of tonight"));
  // Nothing to check in these: copies of an older version, a folder without a copy.
  dir_.Write("backups/AutoBackup_12-18-2026_03-00-00-PM/database.vrk", "older version");
  dir_.Write("backups/AutoBackup_12-17-2026_03-00-00-PM/notes", "no copy");
  // The list runs from 13 days old down to 1, so index 8 is the copy of 5 days ago. Without its
  // digest file there is nothing to compare it with; it must drop out of the rotation, hence the
  // same index is erased from the expected list.
  RealFileSystem().RemoveFile(JoinPath(JoinPath(root_, older[8]), kDigestFileName));
  std::vector<std::string> expected = older;
  expected.erase(expected.begin() + 8);

  std::string cursor, round_end;
  std::vector<std::string> checked;
  // Twelve nights for the thirteen older copies less the one without a digest: exactly one round.
  for (int night = 0; night < 12; ++night) {
    CheckOutcome outcome = engine_.CheckKeptCopies(Plan(cursor, round_end), tonight, 8);
    ASSERT_EQ(outcome.checked.size(), 1u) << "night " << night;
    checked.push_back(outcome.checked[0]);
    EXPECT_EQ(outcome.checked_last, outcome.checked[0]);
    // Tonight's copy is named to the check and left out, so the round ends at the one before it
    // and keeps that end on all twelve nights.
    EXPECT_EQ(outcome.round_end, older.back()) << "the newest copy but tonight's";
    cursor = outcome.checked_last;
    round_end = outcome.round_end;
    EXPECT_TRUE(outcome.found_damaged.empty());
  }
  EXPECT_EQ(checked, expected) << "oldest first, each once";
  // The thirteenth night starts round again, from the oldest.
  EXPECT_EQ(engine_.CheckKeptCopies(Plan(cursor, round_end), tonight, 8).checked,
            std::vector<std::string>{older[0]});
  EXPECT_EQ(ErrorLogText(), "<missing>");
}

// Follows one damaged copy through everything that depends on the finding: the outcome, the marker
// in its folder, the error log, and the search for the newest complete backup.
TEST_F(KeptCopiesTest, ACopyChangedOnDiskIsFoundMarkedLoggedAndNoLongerComplete) {
  const std::string older = MakeProvenBackup(3, "the copy of 12-19");
  const std::string changed = MakeProvenBackup(2, "the copy of 12-20");
  // The digit 0 becomes the letter O, so the file keeps its length and only the digest can tell
  // the difference. Write takes a path below the test's folder, hence the conversion from the
  // absolute one.
  dir_.Write(fs::path(changed).lexically_relative(dir_.path()).string() + "/database.vrk",
             "the copy of 12-2O");  // one byte changed on the disk
  CheckOutcome outcome = Check("", 1000);
  EXPECT_EQ(outcome.checked, (std::vector<std::string>{NameOf(older), NameOf(changed)}));
  EXPECT_EQ(outcome.found_damaged, std::vector<std::string>{NameOf(changed)});
  EXPECT_EQ(outcome.damaged, std::vector<std::string>{NameOf(changed)});
  EXPECT_EQ(outcome.checked_last, NameOf(changed));

  const std::string marker = ReadWhole(Marker(changed));
  // The marker holds both digests, the one recorded when the copy was made and the one of the
  // bytes now on the disk.
  EXPECT_NE(marker.find(Sha256Of("the copy of 12-20")), std::string::npos) << marker;
  EXPECT_NE(marker.find(Sha256Of("the copy of 12-2O")), std::string::npos) << marker;
  EXPECT_NE(marker.find(RegionalDate(kNow)), std::string::npos) << marker;
  EXPECT_FALSE(Exists(Marker(older)));
  EXPECT_EQ(CheckStateOf(changed, RealFileSystem()), CopyCheck::kDamaged);
  EXPECT_EQ(ReadWhole(JoinPath(changed, kDatabaseFileName)), "the copy of 12-2O")
      << "a damaged copy is kept";

  // Damage is reported in the log but is not counted as a failed run; the two counters must stay
  // apart.
  EXPECT_EQ(ErrorReports(), 1);
  EXPECT_EQ(FailureLines(), 0) << "no run failed";
  EXPECT_NE(ErrorLogText().find(changed), std::string::npos) << ErrorLogText();
  EXPECT_NE(ErrorLogText().find("damaged"), std::string::npos) << ErrorLogText();

  // The changed copy is a day newer, so the older one comes back only if the marker takes the
  // newer out of the complete ones.
  std::optional<BackupStamp> newest = NewestCompleteBackup(root_, clock_.Now(), RealFileSystem());
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->day, ParseBackupFolderName(NameOf(older))->day);
}

// Both copies are past the age for deletion, and the newest complete one is spared. If the marker
// were ignored, the copy of 20 days would be the spared one and the sound copy of 25 days would be
// deleted.
TEST_F(KeptCopiesTest, TheCleanupKeepsTheNewestSoundCopyRatherThanADamagedOne) {
  const std::string sound = MakeBackup(25);
  const std::string damaged = MakeProvenBackup(20, "found damaged");
  dir_.Write(fs::path(Marker(damaged)).lexically_relative(dir_.path()).string(), "damaged");
  engine_.CleanAutoBackups(Plan());
  EXPECT_TRUE(Exists(sound)) << "the newest complete copy, whatever its age";
  EXPECT_FALSE(Exists(damaged)) << "expired, and no complete copy";
}

TEST_F(KeptCopiesTest, ACopyThatReadsBackAsItsDigestAgainLosesItsMarker) {
  // A drive that gave back wrong bytes once, and right ones later.
  const std::string copy = MakeProvenBackup(2, "sound all along");
  // Only what is read back is falsified; the file on the disk stays right, so the marker can later
  // be found to be wrong.
  tampering_.flip_read_back_of = NameOf(copy);
  EXPECT_EQ(Check("", 100).found_damaged, std::vector<std::string>{NameOf(copy)});
  ASSERT_TRUE(Exists(Marker(copy)));
  const std::string first_finding = ReadWhole(Marker(copy));
  // Finding the same damage again must leave the marker as first written, since it tells when and
  // with which digest the copy was first found changed.
  EXPECT_EQ(Check("", 100).damaged, std::vector<std::string>{NameOf(copy)});
  EXPECT_EQ(ReadWhole(Marker(copy)), first_finding) << "the first finding stays";

  // From here the reads are right again. A matching digest has to remove the marker, or a sound
  // copy would stay out of the complete ones for good.
  tampering_.flip_read_back_of.clear();
  CheckOutcome outcome = Check("", 100);
  EXPECT_EQ(outcome.checked, std::vector<std::string>{NameOf(copy)});
  EXPECT_TRUE(outcome.found_damaged.empty());
  EXPECT_TRUE(outcome.damaged.empty());
  EXPECT_FALSE(Exists(Marker(copy)));
  EXPECT_EQ(CheckStateOf(copy, RealFileSystem()), CopyCheck::kVerified);
}

// Each row makes one operation fail on the first copy only. Whatever fails, the cursor must move
// past that copy, or the rotation would stay at it every night.
TEST_F(KeptCopiesTest, TroubleWhileCheckingIsLoggedAndTheRotationGoesOn) {
  struct Case {
    const char* name;
    FaultyFileSystem::Op op;
    bool damaged;  // the copy read back otherwise
    int reports;   // in the error log
    bool told;     // the outcome names it damaged
    bool marked;
  };
  // The first row expects two reports, the damage and the marker that could not be written, and
  // the outcome still names the copy. A copy that cannot be read gets one report and is not called
  // damaged, because nothing is known of its bytes.
  const Case cases[] = {
      {"a marker that cannot be written", FaultyFileSystem::Op::kWriteFileAtomically, true, 2, true,
       false},
      {"a copy that cannot be read", FaultyFileSystem::Op::kReadBackDigest, false, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so copies, log and faults of the row before are cleared first;
    // otherwise the report count and the oldest copy would be wrong.
    fs::remove_all(root_);
    fs::create_directory(root_);
    fs::remove(dir_ / "program/errorlog.txt");
    tampering_.Clear();
    const std::string first = MakeProvenBackup(3, "first");
    const std::string second = MakeProvenBackup(2, "second");
    tampering_.flip_read_back_of = c.damaged ? NameOf(first) : "";
    tampering_.FailOn(c.op, NameOf(first), SystemError::kIo);
    // A budget of one byte is less than any copy here, and since the first turn is granted
    // whatever its size, exactly one copy is read.
    CheckOutcome outcome = Check("", 1);
    EXPECT_EQ(outcome.checked, std::vector<std::string>{NameOf(first)});
    EXPECT_EQ(outcome.checked_last, NameOf(first)) << "the next night goes on with the next";
    EXPECT_EQ(outcome.found_damaged.size(), c.told ? 1u : 0u);
    EXPECT_EQ(outcome.damaged.size(), c.told ? 1u : 0u);
    EXPECT_EQ(Exists(Marker(first)), c.marked);
    EXPECT_EQ(ErrorReports(), c.reports) << ErrorLogText();
    EXPECT_NE(ErrorLogText().find(MessageOf(SystemError::kIo)), std::string::npos);
    EXPECT_EQ(Check(outcome.checked_last, 1).checked, std::vector<std::string>{NameOf(second)});
  }
}

// Throws from the progress callback as soon as a read back has been recorded, so the stop falls
// after the first copy's read has begun. The exception must reach the caller: taken for trouble
// with the copy, it would leave a marker or a line in the log and the check would go on to the
// next one.
TEST_F(KeptCopiesTest, ACheckStoppedMidwayEndsAtOnce) {
  const std::string first = MakeProvenBackup(3, "first");
  MakeProvenBackup(2, "second");
  MakeProvenBackup(1, "third");
  bool stopped = false;
  try {
    Check("", 1000, [&](int) {
      if (!tampering_.read_backs.empty()) throw JobStopped{};
    });
  } catch (const JobStopped&) {
    stopped = true;
  }
  EXPECT_TRUE(stopped);
  EXPECT_EQ(tampering_.read_backs, std::vector<std::string>{JoinPath(first, kDatabaseFileName)});
  EXPECT_TRUE(DamagedBackupsIn(root_, RealFileSystem()).empty());
  EXPECT_EQ(ErrorLogText(), "<missing>");
}

TEST_F(KeptCopiesTest, OverManyNightsEveryCopyIsReadWithinAnyTwoWeeksAndADamageFound) {
  // Real nights from the first on: each makes a copy of the database and deletes those 14 or
  // more days old, and its check reads as many bytes as its copy, one copy of the same size.
  // From the fourteenth night on, thirteen older copies are kept.
  const auto same_size = [](const std::string& what) {
    // Pads with dots to the size of the database, so that changed copies cost the same budget as
    // the others. The text must not be longer than kDatabase, as the subtraction is unsigned.
    return what + std::string(kDatabase.size() - what.size(), '.');
  };
  const int nights = 45;
  // With 20, the copies of nights 19 and 10 are changed. The change is written after that night's
  // check, so night 21 is the first that can find it.
  const int damaged_after = 20;  // the check of that night
  // Copies changed on the disk after that night's check, by the night that made them: the one
  // before, read back as it was made, and one ten nights old, read in the round before.
  const int damaged_made[] = {damaged_after - 1, damaged_after - 10};
  std::vector<std::string> made_on(nights);
  std::vector<std::set<std::string>> alive(nights), read(nights);
  std::map<std::string, int> found_on;
  std::string cursor, round_end;
  for (int night = 0; night < nights; ++night) {
    // Goes through a day count so that the nights run on correctly over the ends of months; the
    // time of day is then set again from kNow.
    LocalTime at = CivilFromDays(DaysFromCivil(kNow.year, kNow.month, kNow.day) + night);
    at.hour = kNow.hour;
    at.minute = kNow.minute;
    at.second = kNow.second;
    clock_.Set(at);
    const RunOutcome made = engine_.AutoBackup(Plan(cursor, round_end));
    ASSERT_TRUE(made.succeeded()) << "night " << night << ": " << ErrorLogText();
    made_on[night] = made.folder_name;
    // Listed after the backup, which has already deleted the expired copies, so the set holds what
    // this night's check can meet, and tonight's copy.
    for (const DirEntry& entry : RealFileSystem().List(root_)) alive[night].insert(entry.name);
    const CheckOutcome outcome =
        engine_.CheckKeptCopies(Plan(cursor, round_end), made.folder_name, made.bytes);
    // The round's one, and once a round has ended the early read of last night's copy.
    EXPECT_EQ(outcome.checked.size(), night == 0 ? 0u : night < 2 ? 1u : 2u) << "night " << night;
    read[night].insert(outcome.checked.begin(), outcome.checked.end());
    cursor = outcome.checked_last;
    round_end = outcome.round_end;
    // emplace does not overwrite, so the night of the first finding stays even if a later check
    // names the copy again.
    for (const std::string& name : outcome.found_damaged) found_on.emplace(name, night);
    if (night == damaged_after)
      for (int made_night : damaged_made)
        dir_.Write("backups/" + made_on[made_night] + "/database.vrk",
                   same_size("changed " + std::to_string(made_night)));
  }
  EXPECT_EQ(alive[nights - 1].size(), 14u) << "thirteen older copies and the night's";
  for (int first = 0; first + 14 <= nights; ++first) {
    for (const std::string& name : alive[first]) {
      // A copy made on night n is kept through night n + 13, so it passes here only for the window
      // that starts on the night it was made: that of night 5 is looked for in nights 5 to 18.
      if (!alive[first + 13].count(name)) continue;  // not alive all fourteen nights
      bool seen = false;
      for (int night = first; night < first + 14; ++night) seen = seen || read[night].count(name);
      EXPECT_TRUE(seen) << name << " not read in nights " << first << " to " << first + 13;
    }
  }
  for (int made_night : damaged_made) {
    SCOPED_TRACE("the copy of night " + std::to_string(made_night));
    // Without this the test would prove nothing for a copy that had expired before a check could
    // see the change.
    ASSERT_EQ(alive[damaged_after + 1].count(made_on[made_night]), 1u);
    ASSERT_EQ(found_on.count(made_on[made_night]), 1u) << "never found";
    EXPECT_LE(found_on[made_on[made_night]], damaged_after + 13) << "found within 14 nights";
  }
  // No more than the two changed copies, so no sound one was ever called damaged.
  EXPECT_EQ(found_on.size(), 2u);
  EXPECT_EQ(ErrorReports(), 2) << ErrorLogText();
}

// The newest copy has 25 bytes, which pays for the two of 10 bytes; with the newest itself it
// would be 45. One byte still reads the oldest.
TEST_F(KeptCopiesTest, ANightWithoutACopyReadsAsManyBytesAsTheNewestKeptCopy) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> budget;
    std::size_t read;
  };
  const Case cases[] = {
      {"no budget: the newest copy's size", std::nullopt, 2},
      {"a budget of one byte", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    MakeProvenBackup(3, "ten bytes.");
    MakeProvenBackup(2, "ten bytes!");
    MakeProvenBackup(1, "twenty-five bytes, newest");
    EXPECT_EQ(engine_.CheckKeptCopies(Plan(), "", c.budget).checked.size(), c.read);
  }
}

TEST_F(KeptCopiesTest, EveryCopyIsReadWithinTwoNightsOfBeingMadeAndAgainBeforeItExpires) {
  // Nights of the program's own, with the clock jumping forward several days twice (a machine
  // that slept, a clock set right). Each night makes a copy, deletes those 14 or more days old
  // and checks as many bytes as its copy. Copies are changed on the disk at several ages, a
  // day after that night's check: each change is to be found while the copy is kept, and one
  // made the night the copy was made, within two nights.
  const auto same_size = [](const std::string& what) {
    return what + std::string(kDatabase.size() - what.size(), '.');
  };
  // The index is the night and the value its day. They part at the first gap: night 29 is day 29
  // after the first, but night 30 is day 35. Limits on how soon a copy is read are therefore
  // counted in nights, through night_of, and ages in days.
  std::vector<LocalDays> days;
  const LocalDays first = DaysFromCivil(kNow.year, kNow.month, kNow.day);
  for (LocalDays day = first; day < first + 30; ++day) days.push_back(day);
  for (LocalDays day = first + 35; day < first + 52; ++day) days.push_back(day);
  for (LocalDays day = first + 56; day < first + 90; ++day) days.push_back(day);
  // Damage is planned on every second night from night 10 on, and half the night's number picks
  // the age: night 10 takes 0, night 12 takes 1, night 18 takes 12, and night 20 starts over with
  // 0.
  const int ages[] = {0, 1, 3, 7, 12};
  // One planned change to a copy: changed is set on the night it is written, found on the first
  // later night whose check reports it. Each stays empty until then.
  struct Damage {
    std::string folder;
    LocalDays made;
    int age;
    std::optional<LocalDays> changed, found;
  };
  std::vector<Damage> damages;
  std::map<std::string, std::vector<LocalDays>> reads;  // each copy's nights of reading
  std::map<std::string, LocalDays> made_on, last_alive;
  std::map<LocalDays, std::size_t> night_of;  // the index of each night, by its day
  std::string cursor, round_end;
  for (std::size_t night = 0; night < days.size(); ++night) {
    const LocalDays today = days[night];
    night_of[today] = night;
    LocalTime at = CivilFromDays(today);
    at.hour = kNow.hour;
    at.minute = kNow.minute;
    at.second = kNow.second;
    clock_.Set(at);
    const RunOutcome made = engine_.AutoBackup(Plan(cursor, round_end));
    ASSERT_TRUE(made.succeeded()) << "night " << night << ": " << ErrorLogText();
    made_on[made.folder_name] = today;
    // Overwritten every night the folder is still listed, so in the end it holds the last day the
    // copy was seen.
    for (const DirEntry& entry : RealFileSystem().List(root_)) last_alive[entry.name] = today;
    const CheckOutcome outcome =
        engine_.CheckKeptCopies(Plan(cursor, round_end), made.folder_name, made.bytes);
    EXPECT_LE(outcome.checked.size(), 2u) << "about two copies' bytes a night at most";
    cursor = outcome.checked_last;
    round_end = outcome.round_end;
    for (const std::string& name : outcome.checked) reads[name].push_back(today);
    for (Damage& damage : damages) {
      for (const std::string& name : outcome.found_damaged) {
        if (name == damage.folder && damage.changed && !damage.found) damage.found = today;
      }
    }
    // Damage in the copies made from the tenth night on, one age each in turn.
    if (night >= 10 && night % 2 == 0)
      damages.push_back({made.folder_name, today, ages[night / 2 % std::size(ages)], {}, {}});
    // Runs after the check, so even damage of age 0 is first met the next night. It is written on
    // the first night at or past its age: a copy made on day 26 with age 7 is due on day 33, falls
    // in the gap, and is changed on day 35.
    for (Damage& damage : damages) {
      if (damage.changed || today < damage.made + damage.age) continue;
      damage.changed = today;
      dir_.Write("backups/" + damage.folder + "/database.vrk",
                 same_size("changed " + std::to_string(night)));
    }
  }
  // Each copy kept for two nights after the one that made it was read in one of them, and
  // each kept to its last day read again.
  for (const auto& [name, made] : made_on) {
    SCOPED_TRACE(name);
    // Indexing adds an empty list for a copy that no check has read, which the assertion below
    // then catches before front() is called.
    const std::vector<LocalDays>& read = reads[name];
    const LocalDays gone = last_alive[name];
    if (night_of[gone] >= night_of[made] + 2) {
      ASSERT_FALSE(read.empty()) << "never read";
      EXPECT_LE(night_of[read.front()], night_of[made] + 2)
          << "first read " << read.front() - made << " days old";
    }
    // Only copies seen on the last day they can be kept; one whose last day fell in a gap may have
    // missed its second read.
    if (gone == made + BackupEngine::kRetentionDays - 1) {
      EXPECT_GE(read.size(), 2u) << "read once only";
    }
  }
  // A jump forward shifts the round: the copies it reads at 13 days old in steady state are
  // then read younger for a while, so damage late in such a copy's life waits for a round it
  // may not see.
  const auto jumped_within = [&](LocalDays from, LocalDays to) {
    // Starts at 1 because each night is compared with the one before it. True if a night after
    // from and up to to follows a gap of more than one day.
    for (std::size_t night = 1; night < days.size(); ++night)
      if (days[night] > from && days[night] <= to && days[night] - days[night - 1] > 1) return true;
    return false;
  };
  int found_young = 0, found_old = 0;
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.folder + ", changed at " + std::to_string(damage.age) + " days");
    const LocalDays gone = last_alive[damage.folder];
    // Passes over damage that no check could be held to: never written, in a copy not seen on a
    // later night, or in one still kept when the nights end.
    if (!damage.changed || gone <= *damage.changed || gone == days.back()) continue;
    // Damage up to 7 days old must be found in any case; at 12 days it must be found only if no
    // jump fell between one retention period before the copy was made and its last day.
    if (damage.age <= 7 || !jumped_within(damage.made - BackupEngine::kRetentionDays, gone)) {
      ASSERT_TRUE(damage.found) << "never found";
    }
    if (!damage.found) continue;
    EXPECT_LE(*damage.found, gone);
    if (damage.age == 0) {
      EXPECT_LE(night_of[*damage.found], night_of[damage.made] + 2)
          << "found " << *damage.found - damage.made << " days after the copy was made";
      ++found_young;
    }
    if (damage.age == 12) ++found_old;
  }
  // Keeps the loop from passing merely because every damage was skipped.
  EXPECT_GE(found_young, 3);
  EXPECT_GE(found_old, 1);
  EXPECT_GE(found_young, 3);
}

// A read that failed must not count as having read the copy, or a young copy would lose its early
// turn and wait for a later round.
TEST_F(KeptCopiesTest, AYoungCopyThatCouldNotBeReadIsReadFirstAgainTheNextNight) {
  // Older copies the round reads oldest first; the young ones are reached only by their early
  // read, within about two copies' bytes a night.
  for (int days_ago = 9; days_ago >= 5; --days_ago) MakeProvenBackup(days_ago, "older");
  std::string cursor, round_end;
  std::vector<std::string> made;
  // Plays one whole night and carries the cursor and the round's end on to the next call, so the
  // calls must be made in the order of the days. The day is added without carrying into the next
  // month, which holds for the few days used here.
  auto night = [&](int day) {
    LocalTime at = kNow;
    at.day += day;
    clock_.Set(at);
    const RunOutcome outcome = engine_.AutoBackup(Plan(cursor, round_end));
    EXPECT_TRUE(outcome.succeeded()) << ErrorLogText();
    made.push_back(outcome.folder_name);
    CheckOutcome checked =
        engine_.CheckKeptCopies(Plan(cursor, round_end), outcome.folder_name, outcome.bytes);
    cursor = checked.checked_last;
    round_end = checked.round_end;
    return checked;
  };
  night(0);
  // The next night's early read of the first night's copy fails: the drive did not answer.
  tampering_.FailOn(FaultyFileSystem::Op::kReadBackDigest, made[0], SystemError::kIo);
  const CheckOutcome failed = night(1);
  EXPECT_EQ(failed.found_unreadable, std::vector<std::string>{made[0]});
  tampering_.Clear();
  const CheckOutcome again = night(2);
  ASSERT_FALSE(again.checked.empty());
  // Two copies are unread by now, those of the first two nights; early reads come before the
  // round's and go oldest first, so the one that failed leads.
  EXPECT_EQ(again.checked.front(), made[0]) << "tried first again";
  EXPECT_TRUE(again.found_unreadable.empty());
  EXPECT_TRUE(again.unreadable.empty()) << "told until it reads";
}
