#include "backup/kept_copies.h"

#include <filesystem>

#include "backup/copy_digest.h"
#include "backup/worker.h"
#include "engine_fixture.h"
#include "tampering_file_system.h"

namespace fs = std::filesystem;

namespace {

// A copy of the table's: day d of December 2026, 12:01:00 AM.
KeptCopy Copy(int day, std::uint64_t bytes) {
  const LocalTime at{2026, 12, day, 0, 1, 0};
  return {BackupFolderName(at, at), *ParseBackupFolderName(BackupFolderName(at, at)), bytes, {}};
}

std::string NameOfDay(int day) {
  return Copy(day, 0).folder_name;
}

}  // namespace

TEST(CopiesToCheckTest, GoesRoundFromTheCursorWithinTheBudgetAndAtLeastOne) {
  struct Case {
    const char* name;
    std::vector<KeptCopy> copies;  // oldest first
    std::string cursor;
    std::uint64_t budget;
    std::vector<std::size_t> chosen;
  };
  const std::vector<KeptCopy> three = {Copy(10, 100), Copy(11, 100), Copy(12, 100)};
  const Case cases[] = {
      {"no copies", {}, "", 100, {}},
      {"no cursor: the oldest", three, "", 100, {0}},
      {"a budget of two", three, "", 250, {0, 1}},
      {"on from the cursor", three, NameOfDay(10), 100, {1}},
      {"the newest checked last: round again", three, NameOfDay(12), 100, {0}},
      {"round past the newest", three, NameOfDay(11), 200, {2, 0}},
      {"never one twice", three, NameOfDay(11), 1000, {2, 0, 1}},
      {"a cursor whose folder is gone", three, "AutoBackup_12-10-2026_05-00-00-PM", 100, {1}},
      {"a cursor older than all", three, NameOfDay(1), 100, {0}},
      {"a cursor that names no backup", three, "garbage", 100, {0}},
      {"a copy larger than the budget still has its turn",
       {Copy(10, 5000), Copy(11, 10)},
       "",
       100,
       {0}},
      {"a budget of nothing", three, NameOfDay(10), 0, {1}},
      {"the next too large ends the night", {Copy(10, 5), Copy(11, 50), Copy(12, 5)}, "", 20, {0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CopiesToCheck(c.copies, c.cursor, c.budget), c.chosen) << c.name;
}

class KeptCopiesTest : public FolderTest {
 protected:
  KeptCopiesTest() : tampering_(RealFileSystem()), engine_(tampering_, clock_, program_) {}

  RunPlan Plan(const std::string& checked_last = "") {
    return {root_, database_folder_, "", {"FrmMain", "VRK Auto Backup v1.0.0"}, checked_last};
  }
  CheckOutcome Check(const std::string& checked_last, std::uint64_t budget,
                     const RunProgress& progress = nullptr) {
    return engine_.CheckKeptCopies(Plan(checked_last), "", budget, progress);
  }
  static std::string NameOf(const std::string& folder) {
    return fs::path(folder).filename().string();
  }
  std::string Marker(const std::string& folder) { return JoinPath(folder, kDamagedMarkerName); }

  TamperingFileSystem tampering_;
  BackupEngine engine_;
};

TEST_F(KeptCopiesTest, EveryKeptCopyIsCheckedOnceWithinTwoWeeks) {
  // Thirteen older copies and tonight's: the budget of tonight's copy reads one a night.
  std::vector<std::string> older;
  for (int days_ago = 13; days_ago >= 1; --days_ago)
    older.push_back(NameOf(MakeProvenBackup(days_ago, "copy " + std::to_string(100 + days_ago))));
  const std::string tonight = NameOf(MakeProvenBackup(0, "copy of tonight"));
  // Nothing to check in these: copies of an older version, a folder without a copy.
  dir_.Write("backups/AutoBackup_12-18-2026_03-00-00-PM/database.vrk", "older version");
  dir_.Write("backups/AutoBackup_12-17-2026_03-00-00-PM/notes", "no copy");
  RealFileSystem().RemoveFile(JoinPath(JoinPath(root_, older[8]), kDigestFileName));
  std::vector<std::string> expected = older;
  expected.erase(expected.begin() + 8);

  std::string cursor;
  std::vector<std::string> checked;
  for (int night = 0; night < 12; ++night) {
    CheckOutcome outcome = engine_.CheckKeptCopies(Plan(cursor), tonight, 8);
    ASSERT_EQ(outcome.checked.size(), 1u) << "night " << night;
    checked.push_back(outcome.checked[0]);
    EXPECT_EQ(outcome.checked_last, outcome.checked[0]);
    cursor = outcome.checked_last;
    EXPECT_TRUE(outcome.found_damaged.empty());
  }
  EXPECT_EQ(checked, expected) << "oldest first, each once";
  // The thirteenth night starts round again, from the oldest.
  EXPECT_EQ(engine_.CheckKeptCopies(Plan(cursor), tonight, 8).checked,
            std::vector<std::string>{older[0]});
  EXPECT_EQ(ErrorLogText(), "<missing>");
}

TEST_F(KeptCopiesTest, ACopyChangedOnDiskIsFoundMarkedLoggedAndNoLongerComplete) {
  const std::string older = MakeProvenBackup(3, "the copy of 12-19");
  const std::string changed = MakeProvenBackup(2, "the copy of 12-20");
  dir_.Write(fs::path(changed).lexically_relative(dir_.path()).string() + "/database.vrk",
             "the copy of 12-2O");  // one byte changed on the disk
  CheckOutcome outcome = Check("", 1000);
  EXPECT_EQ(outcome.checked, (std::vector<std::string>{NameOf(older), NameOf(changed)}));
  EXPECT_EQ(outcome.found_damaged, std::vector<std::string>{NameOf(changed)});
  EXPECT_EQ(outcome.damaged, std::vector<std::string>{NameOf(changed)});
  EXPECT_EQ(outcome.checked_last, NameOf(changed));

  const std::string marker = ReadWhole(Marker(changed));
  EXPECT_NE(marker.find(Sha256Of("the copy of 12-20")), std::string::npos) << marker;
  EXPECT_NE(marker.find(Sha256Of("the copy of 12-2O")), std::string::npos) << marker;
  EXPECT_NE(marker.find(RegionalDate(kNow)), std::string::npos) << marker;
  EXPECT_FALSE(Exists(Marker(older)));
  EXPECT_EQ(CheckStateOf(changed, RealFileSystem()), CopyCheck::kDamaged);
  EXPECT_EQ(ReadWhole(JoinPath(changed, kDatabaseFileName)), "the copy of 12-2O")
      << "a damaged copy is kept";

  EXPECT_EQ(ErrorReports(), 1);
  EXPECT_EQ(FailureLines(), 0) << "no run failed";
  EXPECT_NE(ErrorLogText().find(changed), std::string::npos) << ErrorLogText();
  EXPECT_NE(ErrorLogText().find("damaged"), std::string::npos) << ErrorLogText();

  std::optional<BackupStamp> newest = NewestCompleteBackup(root_, RealFileSystem());
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->day, ParseBackupFolderName(NameOf(older))->day);
}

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
  tampering_.flip_read_back_of = NameOf(copy);
  EXPECT_EQ(Check("", 100).found_damaged, std::vector<std::string>{NameOf(copy)});
  ASSERT_TRUE(Exists(Marker(copy)));
  const std::string first_finding = ReadWhole(Marker(copy));
  EXPECT_EQ(Check("", 100).damaged, std::vector<std::string>{NameOf(copy)});
  EXPECT_EQ(ReadWhole(Marker(copy)), first_finding) << "the first finding stays";

  tampering_.flip_read_back_of.clear();
  CheckOutcome outcome = Check("", 100);
  EXPECT_EQ(outcome.checked, std::vector<std::string>{NameOf(copy)});
  EXPECT_TRUE(outcome.found_damaged.empty());
  EXPECT_TRUE(outcome.damaged.empty());
  EXPECT_FALSE(Exists(Marker(copy)));
  EXPECT_EQ(CheckStateOf(copy, RealFileSystem()), CopyCheck::kVerified);
}

TEST_F(KeptCopiesTest, TroubleWhileCheckingIsLoggedAndTheRotationGoesOn) {
  struct Case {
    const char* name;
    FaultyFileSystem::Op op;
    bool damaged;  // the copy read back otherwise
    int reports;   // in the error log
    bool told;     // the outcome names it damaged
    bool marked;
  };
  const Case cases[] = {
      {"a marker that cannot be written", FaultyFileSystem::Op::kWriteFileAtomically, true, 2, true,
       false},
      {"a copy that cannot be read", FaultyFileSystem::Op::kReadBackDigest, false, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    fs::remove(dir_ / "program/errorlog.txt");
    tampering_.Clear();
    const std::string first = MakeProvenBackup(3, "first");
    const std::string second = MakeProvenBackup(2, "second");
    tampering_.flip_read_back_of = c.damaged ? NameOf(first) : "";
    tampering_.FailOn(c.op, NameOf(first), SystemError::kIo);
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
