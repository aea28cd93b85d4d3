/*
 * Checks the engine's side of a restore: which backups are listed and how, what a restore does to
 * the database folder, and what is left behind when it fails, is stopped or is killed. Tests lay
 * down backups with Backup(), run Restore() through a scripted file system, then compare the
 * outcome, the names in the database folder and the error log. The order they hold the restore to
 * is that the backup is copied and checked first, the current database is kept under a dated name
 * next, and a rename puts the backup in place last. Scripted answers stay set until Reset().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "backup/backup_list.h"
#include "backup/copy_digest.h"
#include "backup/restore.h"
#include "backup/worker.h"
#include "engine_fixture.h"
#include "held_elsewhere.h"
#include "platform/sha256.h"

namespace fs = std::filesystem;

namespace {

std::string DigestOf(const std::string& bytes) {
  Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return sha.HexDigest();
}

// The faulty file system, with answers of its own where a fault is not an OS error: another
// program holding the database at the n-th look, a copy that reads back otherwise.
class ScriptedFileSystem : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;

  bool OpenElsewhere(const std::string& path) override {
    // The real look comes first and always counts, so a script can add a holder but not hide one.
    // The counter picks the answer by call: {false, true} leaves the first look to the real
    // system, claims a holder at the second, and past its end is silent again.
    const bool real = FaultyFileSystem::OpenElsewhere(path);
    const size_t call = open_calls++;
    return real || (call < open_answers.size() && open_answers[call]);
  }
  CopiedData CopyData(const std::string& source, const std::string& destination,
                      std::uint64_t chunk_bytes, const CopyProgress& progress) override {
    CopiedData copied = FaultyFileSystem::CopyData(source, destination, chunk_bytes, progress);
    // find() reports an empty text as found at 0, so the second test keeps the flip off when none
    // is asked for. The first hex digit becomes '1' if it was '0' and '0' otherwise, so the sum
    // differs from the true one whatever it was.
    if (source.find(flip_read_back_of) != std::string::npos && !flip_read_back_of.empty())
      copied.read_back_sha256[0] = copied.read_back_sha256[0] == '0' ? '1' : '0';
    // Called once the data is copied but before the restore learns the result, so a change made
    // here falls into the gap between that copy and the restore's next step.
    if (after_copy) after_copy(source);
    return copied;
  }

  // The counter has to go back with the answers: left at 2, a new script {true} would not be
  // reached.
  void Reset() {
    Clear();
    open_answers.clear();
    open_calls = 0;
    flip_read_back_of.clear();
    after_copy = nullptr;
  }

  std::vector<bool> open_answers;  // by call: whether another program holds the file
  size_t open_calls = 0;
  std::string flip_read_back_of;  // a copy from a path with this part reads back otherwise
  std::function<void(const std::string& source)> after_copy;  // what another program does then
};

}  // namespace

// A backup root with dated backups, and a database folder to restore into.
class RestoreTest : public FolderTest {
 protected:
  // The log writes through the real file system, so faults scripted for the restore do not also
  // hit the report of them.
  RestoreTest() : scripted_(RealFileSystem()), log_(RealFileSystem(), program_) {}

  // The length is given because a plain literal would end at the zero after VRK. There are 24
  // characters written, and the 25th is the literal's own terminating zero, so the content has
  // zeros both inside and at its end.
  inline static const std::string kBackup = std::string("VRK\0backup of last week\x01", 25);

  // A backup folder with this name holding content, with a digest file unless told otherwise.
  std::string Backup(const std::string& name, const std::string& content = kBackup,
                     bool with_digest = true) {
    const std::string folder = dir_.MakeFolder("backups/" + name);
    dir_.Write("backups/" + name + "/database.vrk", content);
    // The digest is taken from the content itself, so the copy verifies until a test changes one
    // of the two.
    if (with_digest)
      dir_.Write("backups/" + name + "/" + kDigestFileName, DigestFileText(DigestOf(content)));
    return folder;
  }

  RestoreOutcome Restore(const std::string& folder, const RestoreProgress& progress = nullptr) {
    return RestoreBackup({folder, database_folder_, {"FrmRestore", "Restore a backup"}}, scripted_,
                         clock_, log_, progress);
  }

  std::string Database() { return ReadWhole(dir_ / "data/database.vrk"); }
  // The names in the database folder, sorted.
  std::vector<std::string> DatabaseFolder() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(database_folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string KeptPath(const LocalTime& when) {
    return JoinPath(database_folder_, KeptDatabaseName(when));
  }

  ScriptedFileSystem scripted_;
  ErrorLog log_;
};

TEST_F(RestoreTest, TheListIsNewestFirstByTheDateInTheNameWithSizeAndCheck) {
  // The names are ones that sorting by text would get wrong: 01-02-2027 is newest but sorts
  // lowest, and 10-01-05-PM is later than 12-01-00-PM, which is noon.
  Backup("AutoBackup_01-02-2027_12-01-00-AM", "newest");
  Backup("AutoBackup_12-30-2026_10-01-05-PM", "evening of the 30th");
  Backup("AutoBackup_12-30-2026_09-00-00-AM", "morning", false);
  Backup("AutoBackup_12-30-2026_12-01-00-PM", "noon");
  Backup("AutoBackup_11-15-2026_12-01-00-AM", "damaged");
  // This copy also has a digest that matches, so the expected kDamaged shows that the marker wins
  // over it.
  dir_.Write("backups/AutoBackup_11-15-2026_12-01-00-AM/" + std::string(kDamagedMarkerName), "x");
  // Not listed: no copy, a name without a date, a name that is no backup's, a temporary copy.
  dir_.MakeFolder("backups/AutoBackup_12-31-2026_12-01-00-AM");
  Backup("AutoBackup_13-01-2026_12-01-00-AM");
  Backup("Other_12-31-2026");
  dir_.MakeFolder("backups/AutoBackup_12-29-2026_12-01-00-AM");
  dir_.Write("backups/AutoBackup_12-29-2026_12-01-00-AM/database.vrk.1-ab.partial", "part");

  const std::vector<ListedBackup> list = ListBackups(root_, RealFileSystem());
  struct Row {
    std::string name;
    std::uint64_t size;
    CopyCheck check;
  };
  const std::vector<Row> expected = {
      {"AutoBackup_01-02-2027_12-01-00-AM", 6, CopyCheck::kVerified},
      {"AutoBackup_12-30-2026_10-01-05-PM", 19, CopyCheck::kVerified},
      {"AutoBackup_12-30-2026_12-01-00-PM", 4, CopyCheck::kVerified},
      {"AutoBackup_12-30-2026_09-00-00-AM", 7, CopyCheck::kNoDigest},
      {"AutoBackup_11-15-2026_12-01-00-AM", 7, CopyCheck::kDamaged},
  };
  ASSERT_EQ(list.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(list[i].name, expected[i].name);
    EXPECT_EQ(list[i].folder, JoinPath(root_, expected[i].name));
    EXPECT_TRUE(list[i].readable);
    EXPECT_EQ(list[i].size, expected[i].size);
    EXPECT_EQ(list[i].check, expected[i].check);
  }
}

TEST_F(RestoreTest, AFolderThatCannotBeReadIsListedAsSuchAndTheOthersStill) {
  Backup("AutoBackup_12-20-2026_12-01-00-AM");
  const std::string closed = Backup("AutoBackup_12-21-2026_12-01-00-AM");
  Backup("AutoBackup_12-19-2026_12-01-00-AM");
  // Asking for the kind of this one path fails. The row is still placed first, since its place
  // comes from the name, 12-21 being the newest of the three.
  scripted_.FailOn(FaultyFileSystem::Op::kKind, closed, SystemError::kAccessDenied);
  const std::vector<ListedBackup> list = ListBackups(root_, scripted_);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].folder, closed);
  EXPECT_FALSE(list[0].readable);
  EXPECT_TRUE(list[1].readable);
  EXPECT_TRUE(list[2].readable);
  EXPECT_EQ(list[2].name, "AutoBackup_12-19-2026_12-01-00-AM");
}

// The list says which folders are another user's, the folder or the copy in it; the clock
// decides which are dated after now, with a minute for a clock a little behind.
TEST_F(RestoreTest, TheListTellsAnotherUsersFoldersAndNamesDatedAfterNow) {
  Backup("AutoBackup_12-21-2026_12-01-00-AM");
  Backup("AutoBackup_12-20-2026_12-01-00-AM");
  Backup("AutoBackup_12-19-2026_12-01-00-AM");
  // The first text names the folder, the second just the copy in it; either is enough for the row
  // to count as not owned.
  scripted_.OwnedByAnotherUser("AutoBackup_12-20-2026");
  scripted_.OwnedByAnotherUser(JoinPath("AutoBackup_12-19-2026_12-01-00-AM", "database.vrk"));
  const std::vector<ListedBackup> list = ListBackups(root_, scripted_);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].owned);
  EXPECT_FALSE(list[1].owned);
  EXPECT_FALSE(list[2].owned);

  // kNow is 12:01:05 AM on 12-22-2026. A name up to 60 seconds ahead, 12:02:05, still passes, and
  // 12:02:06 is the first that counts as future. A name without a time is taken as midnight, so
  // today's is past and tomorrow's is ahead.
  const struct {
    const char* name;
    bool future;
  } names[] = {
      {"AutoBackup_12-22-2026_12-02-05-AM", false},  // a minute ahead: a clock a little behind
      {"AutoBackup_12-22-2026_12-02-06-AM", true},
      {"AutoBackup_12-22-2026_12-01-05-AM", false},
      {"AutoBackup_12-22-2026", false},  // no time: the start of today
      {"AutoBackup_12-23-2026", true},
      {"AutoBackup_01-01-2099_12-01-00-AM", true},
      {"AutoBackup_12-21-2026_11-59-59-PM", false},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.name);
    const std::optional<BackupStamp> stamp = ParseBackupFolderName(c.name);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(DatedInTheFuture(*stamp, kNow), c.future);
  }
}

TEST_F(RestoreTest, ARestoreKeepsTheCurrentDatabaseThenPutsTheBackupInPlace) {
  const std::string folder = Backup("AutoBackup_12-15-2026_12-01-00-AM");
  const RestoreOutcome outcome = Restore(folder);
  // The failure holds no value after a success; the text after << is evaluated just when the
  // assertion fails, and by then there is a description to read.
  ASSERT_TRUE(outcome.succeeded()) << outcome.failure->description;
  EXPECT_FALSE(outcome.unchecked);
  EXPECT_EQ(Database(), kBackup);
  EXPECT_EQ(outcome.kept_as, KeptPath(kNow));
  EXPECT_EQ(ReadWhole(outcome.kept_as), kDatabase);
  // Nothing else is left beside them: no temporary file.
  EXPECT_EQ(DatabaseFolder(),
            (std::vector<std::string>{"database.vrk",
                                      "database.vrk.before-restore_12-22-2026_12-01-05-AM"}));
  // The backup itself is as it was.
  EXPECT_EQ(ReadWhole(JoinPath(folder, "database.vrk")), kBackup);
  const std::string log = ErrorLogText();
  EXPECT_NE(
      log.find("Database restored - Date & Time: " + RegionalDate(kNow) + " " + RegionalTime(kNow) +
               " - Restore From:" + folder + " - Kept As:" + outcome.kept_as + "\r\n"),
      std::string::npos)
      << log;
  EXPECT_EQ(Count(log, "Restore Failed!"), 0);
}

TEST_F(RestoreTest, TheTemporaryFilesOfARestoreEndedMidCopyGoWithTheNextOneAndNothingElse) {
  // Two unheld leftovers should go. What stays shows the limits: a .partial that does not start
  // with database.vrk, a kept database without that ending, and a temporary file somebody still
  // holds.
  dir_.Write("data/database.vrk.4242-0123456789abcdef.partial", "left by a killed program");
  dir_.Write("data/database.vrk.before-restore.4242-0123456789abcdef.partial", "left too");
  dir_.Write("data/notes.partial", "the user's own");
  dir_.Write("data/database.vrk.before-restore_12-01-2026_12-01-00-AM", "kept earlier");
  const std::string held_path = JoinPath(database_folder_, "database.vrk.1-held.partial");
  std::unique_ptr<FileHold> held = RealFileSystem().CreateHeldFile(held_path);
  ASSERT_TRUE(held);
  ASSERT_TRUE(Restore(Backup("AutoBackup_12-15-2026_12-01-00-AM")).succeeded());
  EXPECT_EQ(DatabaseFolder(),
            (std::vector<std::string>{"database.vrk", "database.vrk.1-held.partial",
                                      "database.vrk.before-restore_12-01-2026_12-01-00-AM",
                                      "database.vrk.before-restore_12-22-2026_12-01-05-AM",
                                      "notes.partial"}));
}

TEST_F(RestoreTest, AKeptDatabaseIsNeverReplacedTheNextSecondIsTaken) {
  // Takes the name this restore would use, 12-01-05, so it has to move on to 12-01-06.
  dir_.Write("data/" + KeptDatabaseName(kNow), "kept by an earlier restore");
  const RestoreOutcome outcome = Restore(Backup("AutoBackup_12-15-2026_12-01-00-AM"));
  ASSERT_TRUE(outcome.succeeded());
  EXPECT_EQ(ReadWhole(KeptPath(kNow)), "kept by an earlier restore");
  EXPECT_EQ(outcome.kept_as, KeptPath(SecondsLater(kNow, 1)));
  EXPECT_EQ(ReadWhole(outcome.kept_as), kDatabase);
  EXPECT_EQ(Database(), kBackup);
}

TEST_F(RestoreTest, AMissingDatabaseIsNoReasonToRefuse) {
  fs::remove(dir_ / "data/database.vrk");
  const RestoreOutcome outcome = Restore(Backup("AutoBackup_12-15-2026_12-01-00-AM"));
  ASSERT_TRUE(outcome.succeeded()) << outcome.failure->description;
  EXPECT_TRUE(outcome.kept_as.empty());
  EXPECT_EQ(Database(), kBackup);
  EXPECT_EQ(DatabaseFolder(), std::vector<std::string>{"database.vrk"});
  EXPECT_NE(ErrorLogText().find("Kept As:nothing, there was no database.vrk"), std::string::npos);
}

TEST_F(RestoreTest, ACopyWithoutDigestIsRestoredUncheckedAndSaysSo) {
  const RestoreOutcome outcome =
      Restore(Backup("AutoBackup_12-15-2026_12-01-00-AM", kBackup, false));
  ASSERT_TRUE(outcome.succeeded());
  // A missing digest file is tolerated and flagged; the failure cases further down show that a
  // file with no digest in it is refused.
  EXPECT_TRUE(outcome.unchecked);
  EXPECT_EQ(Database(), kBackup);
  EXPECT_NE(ErrorLogText().find(" - Not checked: the backup has no digest file"),
            std::string::npos);
}

TEST_F(RestoreTest, ADatabaseOpenInAnotherProgramIsRefusedForReal) {
  // No answers are scripted here, so the refusal comes from the real look at a file that is truly
  // held.
  HeldElsewhere holder(dir_ / "data/database.vrk");
  ASSERT_TRUE(holder.holding());
  const RestoreOutcome outcome = Restore(Backup("AutoBackup_12-15-2026_12-01-00-AM"));
  ASSERT_FALSE(outcome.succeeded());
  EXPECT_EQ(outcome.failure->kind, SystemError::kBusy);
  EXPECT_NE(outcome.failure->reason.find("is open in another program; close it and try again"),
            std::string::npos);
  EXPECT_EQ(Database(), kDatabase);
  EXPECT_EQ(DatabaseFolder(), std::vector<std::string>{"database.vrk"});
}

// Every way a restore can fail leaves "database.vrk" as it was and no temporary file, and is
// logged with its line and the error report.
TEST_F(RestoreTest, AnyFailureLeavesTheDatabaseAsItWasAndIsLogged) {
  using Op = FaultyFileSystem::Op;
  struct Case {
    const char* what;
    std::function<void(const std::string& folder)> arrange;
    SystemError kind;
    bool keeps = false;  // the current database was kept before the failure
  };
  const std::vector<Case> cases = {
      {"open in another program at the start",
       [this](const std::string&) { scripted_.open_answers = {true}; }, SystemError::kBusy},
      {"opened by another program while the restore worked",
       [this](const std::string&) {
         // The first look passes and the restore goes on to keep the database; the second finds
         // the holder, so the kept copy remains.
         scripted_.open_answers = {false, true};
       },
       SystemError::kBusy, true},
      {"written by another program after the current database was kept",
       [this](const std::string&) {
         // Written and closed again: no open is left to see, only its traces.
         scripted_.after_copy = [this](const std::string& source) {
           // Moves the write time on by five seconds and leaves the bytes alone, so the restore
           // has to notice the time stamp, not the content.
           const std::string database = JoinPath(database_folder_, "database.vrk");
           if (source == database)
             fs::last_write_time(database, fs::last_write_time(database) + std::chrono::seconds(5));
         };
       },
       SystemError::kBusy, true},
      {"marked damaged",
       [](const std::string& folder) {
         // The temporary stream is closed at the end of the statement, so the marker is on disk
         // before Restore() runs.
         std::ofstream(JoinPath(folder, kDamagedMarkerName)) << "bad";
       },
       SystemError::kInvalidData},
      {"a digest that the copy does not match",
       [](const std::string& folder) {
         std::ofstream(JoinPath(folder, kDigestFileName)) << DigestFileText(DigestOf("other"));
       },
       SystemError::kInvalidData},
      {"a digest file without a digest",
       [](const std::string& folder) {
         // Unlike a missing digest file, one that holds none is no ground to restore unchecked.
         std::ofstream(JoinPath(folder, kDigestFileName)) << "not a digest\n";
       },
       SystemError::kInvalidData},
      {"a backup that reads back otherwise than it was read",
       [this](const std::string&) { scripted_.flip_read_back_of = "backups"; }, SystemError::kIo},
      {"a kept copy that reads back otherwise",
       [this](const std::string&) { scripted_.flip_read_back_of = "data"; }, SystemError::kIo},
      {"a disk full while the current database is kept",
       [this](const std::string&) {
         scripted_.FailOn(Op::kCopyData, "before-restore", SystemError::kNoSpace);
       },
       SystemError::kNoSpace},
      {"a disk full while the backup is copied in",
       [this](const std::string&) {
         scripted_.FailOn(Op::kCopyData, "database.vrk.", SystemError::kNoSpace);
       },
       SystemError::kNoSpace},
      {"the final rename refused",
       [this](const std::string&) {
         // The exact path matters: the kept copy's rename goes to a longer name that starts with
         // this one, and it has to succeed for the kept database to remain.
         scripted_.FailOnExact(Op::kRename, JoinPath(database_folder_, "database.vrk"),
                               SystemError::kAccessDenied);
       },
       SystemError::kAccessDenied, true},
      {"a folder with no copy",
       [](const std::string& folder) { fs::remove(JoinPath(folder, "database.vrk")); },
       SystemError::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so folders, log and script are put back before each. Without
    // that a kept database or a log line of the case before would be counted here.
    fs::remove_all(root_);
    fs::remove_all(database_folder_);
    dir_.Write("data/database.vrk", kDatabase);
    fs::remove(dir_ / "program/errorlog.txt");
    scripted_.Reset();
    const std::string folder = Backup("AutoBackup_12-15-2026_12-01-00-AM");
    c.arrange(folder);
    const RestoreOutcome outcome = Restore(folder);
    ASSERT_FALSE(outcome.succeeded());
    EXPECT_EQ(outcome.failure->kind, c.kind) << outcome.failure->description;
    EXPECT_EQ(Database(), kDatabase);
    std::vector<std::string> expected = {"database.vrk"};
    if (c.keeps) expected.push_back(KeptDatabaseName(kNow));
    EXPECT_EQ(DatabaseFolder(), expected);
    const std::string log = ErrorLogText();
    // The failure line must be followed directly by the error report, whose first words close the
    // searched text.
    EXPECT_NE(log.find("Restore Failed! - Date & Time: " + RegionalDate(kNow) + " " +
                       RegionalTime(kNow) + " - Restore From:" + folder + " - Restore To:" +
                       JoinPath(database_folder_, "database.vrk") + "\r\nDate & Time: "),
              std::string::npos)
        << log;
    EXPECT_EQ(ErrorReports(), 1);
    EXPECT_EQ(Count(log, "Database restored"), 0);
  }
}

TEST_F(RestoreTest, ARestoreStoppedMidCopyLeavesTheDatabaseAndNoTemporaryFile) {
  const std::string folder =
      Backup("AutoBackup_12-15-2026_12-01-00-AM", std::string(20 << 20, 'b'));
  dir_.Write("data/database.vrk", std::string(20 << 20, 'd'));
  // The backup's copy fills the first half of the percentage and the kept copy the second, so 10
  // and 60 stop the restore in one and the other.
  for (const int past : {10, 60}) {
    SCOPED_TRACE(past < 50 ? "in the backup's copy" : "in the current database's kept copy");
    int told = 0;
    EXPECT_THROW(Restore(folder,
                         [&](int percent) {
                           // Throws at the first percentage above the mark; the count keeps a
                           // later call quiet. The exception passes through the restore to the
                           // caller instead of becoming an outcome.
                           if (percent > past && ++told == 1) throw JobStopped();
                         }),
                 JobStopped);
    EXPECT_EQ(Database(), std::string(20 << 20, 'd'));
    // The kept copy had not taken its name yet: nothing of it is left either.
    EXPECT_EQ(DatabaseFolder(), std::vector<std::string>{"database.vrk"});
  }
}

namespace {

// The entries of a folder and their bytes, to tell that nothing was left in it.
struct FolderContent {
  std::vector<std::string> names;
  std::uintmax_t bytes = 0;
  bool operator==(const FolderContent&) const = default;
};

// GoogleTest finds this by its name and argument type and prints the two contents when a
// comparison fails.
void PrintTo(const FolderContent& content, std::ostream* out) {
  *out << content.bytes << " bytes in";
  for (const std::string& name : content.names) *out << " \"" << name << "\"";
}

FolderContent ContentOf(const std::string& folder) {
  FolderContent content;
  for (const auto& entry : fs::directory_iterator(folder)) {
    content.names.push_back(entry.path().filename().string());
    if (entry.is_regular_file()) content.bytes += entry.file_size();
  }
  std::sort(content.names.begin(), content.names.end());
  return content;
}

}  // namespace

// A backup that proves damaged is refused before the current database is copied aside: each
// refusal leaves the database folder as it was, not one more database-sized file.
TEST_F(RestoreTest, ARefusedRestoreOfADamagedBackupLeavesNothingInTheDatabaseFolder) {
  // The sizes differ and are whole mebibytes, so a left copy is plain to tell in a failure
  // message: 3 MiB more for the database, 2 for the backup.
  const std::string database(3u << 20, 'd');
  const std::string content(2u << 20, 'b');
  const struct {
    const char* what;
    std::function<void(const std::string& folder)> damage;
  } cases[] = {
      {"a byte changed since its digest was written",
       [](const std::string& folder) {
         // Opening for both reading and writing keeps the file as it is; writing alone would empty
         // it. Byte 1048576, halfway through the 2 MiB, turns from b to X and the size stays the
         // same, so just the digest can tell.
         std::fstream copy(JoinPath(folder, kDatabaseFileName),
                           std::ios::in | std::ios::out | std::ios::binary);
         copy.seekp(1 << 20);
         copy.put('X');
       }},
      {"a copy that reads back otherwise than it was read",
       [this](const std::string&) { scripted_.flip_read_back_of = "backups"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scripted_.Reset();
    fs::remove_all(root_);
    dir_.Write("data/database.vrk", database);
    const std::string folder = Backup("AutoBackup_12-15-2026_12-01-00-AM", content);
    c.damage(folder);
    const FolderContent before = ContentOf(database_folder_);
    for (int attempt = 0; attempt < 3; ++attempt) {
      const RestoreOutcome outcome = Restore(folder);
      ASSERT_FALSE(outcome.succeeded());
      EXPECT_TRUE(outcome.kept_as.empty());
      EXPECT_EQ(ContentOf(database_folder_), before) << "attempt " << attempt;
    }
    EXPECT_EQ(Database(), database);
  }
}

// A restore whose program was killed mid-copy leaves its temporary files unheld; the next
// backup run's cleanup removes them, but never a kept database, one a running restore holds,
// or a file of the user's.
TEST_F(RestoreTest, TheLeftoversOfAKilledRestoreGoWithTheNextCleanup) {
  FileSystem& real = RealFileSystem();
  // Made and held as a restore makes them, then let go as a killed process lets go.
  for (const char* name : {"database.vrk.4242-0123456789abcdef.partial",
                           "database.vrk.before-restore.4242-0123456789abcdef.partial",
                           "database.vrk.before-restore-wal.4242-0123456789abcdef.partial"}) {
    std::unique_ptr<FileHold> hold = real.CreateHeldFile(JoinPath(database_folder_, name));
    ASSERT_TRUE(hold);
    real.Append(JoinPath(database_folder_, name), std::string(1u << 20, 'p'));
  }
  dir_.Write("data/notes.partial", "the user's own");
  dir_.Write("data/database.vrk.before-restore_12-01-2026_12-01-00-AM", "kept earlier");
  const std::string running = JoinPath(database_folder_, "database.vrk.1-running.partial");
  // Held until the test ends; the hold, not the name, is what has to spare this file.
  std::unique_ptr<FileHold> held = real.CreateHeldFile(running);
  ASSERT_TRUE(held);

  BackupEngine engine(real, clock_, program_);
  engine.CleanAutoBackups({root_, database_folder_, "", {"FrmMain", "VRK Auto Backup v1.0.0"}});
  EXPECT_EQ(DatabaseFolder(),
            (std::vector<std::string>{"database.vrk", "database.vrk.1-running.partial",
                                      "database.vrk.before-restore_12-01-2026_12-01-00-AM",
                                      "notes.partial"}));
  EXPECT_EQ(ErrorLogText(), "<missing>");
}

// Someone who can write the database folder swaps the restore's temporary file for a file of
// their own while the backup is copied into it: the restore says so, and puts nothing in place.
TEST_F(RestoreTest, ATemporaryFileSwappedMidCopyIsToldAsASwap) {
  // Large enough for a progress call while the temporary file exists, which is the moment the swap
  // needs.
  const std::string folder =
      Backup("AutoBackup_12-15-2026_12-01-00-AM", std::string(20u << 20, 'b'));
  bool swapped = false;
  const RestoreOutcome outcome = Restore(folder, [&](int) {
    if (swapped) return;
    // DatabaseFolder() returns a finished list of names, so renaming files inside the loop does
    // not disturb it.
    for (const std::string& name : DatabaseFolder()) {
      // The dot at the end of the prefix leaves out database.vrk itself, and the second test
      // leaves out files of the kept copy; what remains is the backup's temporary file.
      if (name.rfind("database.vrk.", 0) != 0 || name.find("before-restore") != std::string::npos)
        continue;
      const fs::path partial = fs::path(database_folder_) / name;
      // Moved, not removed, so the restore's own file lives on under another name while the old
      // name leads to a stranger's.
      fs::rename(partial, fs::path(database_folder_) / "moved away");
      std::ofstream(partial, std::ios::binary) << "someone else's file";
      swapped = true;
    }
  });
  ASSERT_TRUE(swapped);
  ASSERT_FALSE(outcome.succeeded());
  EXPECT_NE(outcome.failure->reason.find("another file was put in its place"), std::string::npos)
      << outcome.failure->description;
  EXPECT_EQ(outcome.failure->kind, SystemError::kInvalidData);
  EXPECT_EQ(Database(), kDatabase);
  // The swap is noticed before the current database is set aside.
  EXPECT_TRUE(outcome.kept_as.empty());
}
