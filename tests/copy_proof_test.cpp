/*
 * Runs whole backups on a file system that injects faults, and checks what they leave on disk: the
 * copy, the digest beside it, the error log and any temporary files or clones. A test first sets
 * flags, failures or hooks on the shared tampering_, then starts a run through Run(), and the
 * hooks are called in the middle of that run. The results are mostly read back past the tampering
 * layer, with the fixture's helpers or RealFileSystem(). The fixture is made once for a test and
 * not for each row of a table, so the loops over cases have to undo the previous case's faults and
 * files themselves.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "backup/copy_digest.h"
#include "backup/mod_file_copy.h"
#include "backup/worker.h"
#include "engine_fixture.h"
#include "tampering_file_system.h"

namespace fs = std::filesystem;

namespace {

// The folder name that a run gets from the fixture's clock. The two must agree: with another time
// Tonight() would name a folder that no run makes, and the checks that it is gone would pass
// without proving anything.
const std::string kFolderName = "AutoBackup_12-22-2026_12-01-05-AM";

// Every file under folder, at any depth, named as a temporary file of a copy or a write.
std::vector<std::string> TemporaryFilesUnder(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The length is compared first, as the subtraction would wrap around for a name shorter than
    // the ending. A name that is nothing but the ending, such as ".tmp", is not counted.
    for (const char* end : {".partial", ".tmp", ".snapshot"})
      if (name.size() > std::strlen(end) &&
          name.compare(name.size() - std::strlen(end), std::strlen(end), end) == 0)
        found.push_back(entry.path().string());
  }
  return found;
}

}  // namespace

// Runs of an engine on a file system that can be made to give back other bytes than it was
// given, and to clone files.
class CopyProofTest : public FolderTest {
 protected:
  CopyProofTest() : tampering_(RealFileSystem()), engine_(tampering_, clock_, program_) {}

  RunPlan Plan() { return {root_, database_folder_, "", {"FrmMain", "VRK Auto Backup v1.0.0"}}; }
  RunOutcome Run(const RunProgress& progress = nullptr) {
    return engine_.AutoBackup(Plan(), progress);
  }
  std::string Tonight() { return JoinPath(root_, kFolderName); }
  std::string Database() { return JoinPath(database_folder_, kDatabaseFileName); }

  // Declared before engine_ because members are initialised in this order, and the engine is
  // constructed with this file system.
  TamperingFileSystem tampering_;
  BackupEngine engine_;
};

TEST_F(CopyProofTest, ACopyNotProvenFailsTheRunAndLeavesNothingButTheEarlierCopies) {
  struct Case {
    const char* name;
    // Kept as a function so that the fault is set only after the loop has reset the previous case;
    // set while the table is built, it would be wiped before its run.
    std::function<void()> fault;
    std::string why;  // in the report
  };
  const Case cases[] = {
      {"the copy reads back otherwise", [&] { tampering_.flip_copy_read_back = true; },
       "the copy read back from the disk differs from what was read from the database"},
      {"the copy of a database that kept changing reads back otherwise",
       [&] {
         tampering_.flip_copy_read_back = true;
         tampering_.during_copy = [&](const std::string&) {
           RealFileSystem().Append(Database(), "more");
         };
       },
       "the copy read back from the disk differs"},
      {"the digest file cannot be written",
       [&] {
         // The copy's data is written by then, but the copy takes its name only after its digest
         // is stored, so this run ends with the copy still under a temporary name.
         tampering_.FailOn(FaultyFileSystem::Op::kWriteFileAtomically, kDigestFileName,
                           SystemError::kNoSpace);
       },
       MessageOf(SystemError::kNoSpace)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log goes too, since the counts below expect one failure from this case alone. The
    // database is written anew because the second case appends to it.
    fs::remove_all(root_);
    fs::create_directory(root_);
    fs::remove(dir_ / "program/errorlog.txt");
    dir_.Write("data/database.vrk", kDatabase);
    tampering_.Clear();
    tampering_.flip_copy_read_back = false;
    tampering_.during_copy = nullptr;
    const std::string earlier = MakeProvenBackup(1, "yesterday's copy");
    const std::string earlier_digest = ReadWhole(JoinPath(earlier, kDigestFileName));
    // Set last, after the resets that would undo it and once the earlier backup and its digest are
    // in place.
    c.fault();

    RunOutcome outcome = Run();
    ASSERT_TRUE(outcome.failure);
    EXPECT_FALSE(outcome.warning);
    EXPECT_TRUE(outcome.folder_name.empty());
    EXPECT_NE(outcome.failure->description.find(c.why), std::string::npos)
        << outcome.failure->description;
    EXPECT_EQ(FailureLines(), 1);
    EXPECT_EQ(ErrorReports(), 1);
    EXPECT_NE(ErrorLogText().find(c.why), std::string::npos) << ErrorLogText();
    // A folder left here would look like a backup of tonight, though its copy was never proven.
    EXPECT_FALSE(Exists(Tonight())) << "the run's folder goes with its copy";
    EXPECT_EQ(ReadWhole(JoinPath(earlier, kDatabaseFileName)), "yesterday's copy");
    EXPECT_EQ(ReadWhole(JoinPath(earlier, kDigestFileName)), earlier_digest);
    EXPECT_EQ(TemporaryFilesUnder(root_), std::vector<std::string>{});
    // The database folder is checked as well, since a run can put a clone of the database there.
    EXPECT_EQ(NamesIn(database_folder_), std::vector<std::string>{"database.vrk"});
  }
}

TEST_F(CopyProofTest, AReadBackThatDiffersNamesBothDigests) {
  tampering_.flip_copy_read_back = true;
  RunOutcome outcome = Run();
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->kind, SystemError::kIo);
  // The fault shows up as an altered digest: the one read back is expected to be Flipped() of the
  // right one, not the digest of some other data.
  const std::string read = Sha256Of(kDatabase);
  EXPECT_NE(ErrorLogText().find("SHA-256 " + read + " read, " + Flipped(read) + " read back"),
            std::string::npos)
      << ErrorLogText();
}

TEST_F(CopyProofTest, ACopyTakesItsNameOnlyWithItsDigestBesideIt) {
  // The marker stays if nothing is ever renamed to the database's name, and the comparison below
  // then fails instead of passing unnoticed.
  std::string digest_at_rename = "<no rename>";
  // By its name: the run writes through a path of its own that reaches tonight's folder.
  tampering_.on_rename = [&](const std::string&, const std::string& to) {
    if (BaseName(to) == kDatabaseFileName)
      digest_at_rename = ReadWhole(JoinPath(Tonight(), kDigestFileName));
  };
  RunOutcome outcome = Run();
  ASSERT_FALSE(outcome.failure) << outcome.failure->description;
  EXPECT_EQ(outcome.bytes, kDatabase.size());
  // The whole text of the digest file is compared, so a digest still being written at the rename
  // would fail too.
  EXPECT_EQ(digest_at_rename, DigestFileText(Sha256Of(kDatabase)));
  EXPECT_EQ(StoredDigest(Tonight(), RealFileSystem()), Sha256Of(kDatabase));
  EXPECT_EQ(CheckStateOf(Tonight(), RealFileSystem()), CopyCheck::kVerified);
  EXPECT_EQ(TemporaryFilesUnder(root_), std::vector<std::string>{});
}

// Reports a copy's work as the platform does, through the read-back to twice the size.
class HalvesReported : public TamperingFileSystem {
 public:
  using TamperingFileSystem::TamperingFileSystem;
  // For 1000 bytes the calls report 500, 1000, 1500 and 2000, all before the real copy starts. The
  // base class gets no progress function, so its own reports cannot mix with these.
  CopiedData CopyData(const std::string& source, const std::string& destination,
                      std::uint64_t chunk_bytes, const CopyProgress& progress) override {
    const std::uint64_t size = RealFileSystem().Inspect(source).size;
    for (std::uint64_t quarter = 1; quarter <= 4; ++quarter) progress(size * quarter / 2);
    return TamperingFileSystem::CopyData(source, destination, chunk_bytes, nullptr);
  }
};

TEST_F(CopyProofTest, TheRunsProgressRunsThroughTheReadBack) {
  dir_.Write("data/database.vrk", std::string(1000, 'd'));
  HalvesReported reporting(RealFileSystem());
  // The fixture's engine is tied to tampering_, so this file system needs an engine of its own.
  BackupEngine engine(reporting, clock_, program_);
  std::vector<int> told;
  RunOutcome outcome = engine.AutoBackup(Plan(), [&](int percent) { told.push_back(percent); });
  ASSERT_FALSE(outcome.failure) << outcome.failure->description;
  // The copy written is half of the work, the copy read back the other half; 100 % is the end.
  told.erase(std::remove(told.begin(), told.end(), 0), told.end());
  // Of 2000 bytes of work, 500, 1000 and 1500 give 25, 50 and 75. The full 2000 is told as 99,
  // because the run is not over when the copy is. Zeros were dropped above, so how often the start
  // is reported does not matter.
  EXPECT_EQ(told, (std::vector<int>{25, 50, 75, 99}));
}

TEST_F(CopyProofTest, ADatabaseInUseIsCopiedFromACloneOfOneMoment) {
  tampering_.clones = true;
  // The program that uses the database writes right after the clone, and again as it is copied.
  tampering_.after_clone = [&] { dir_.Write("data/database.vrk", "written after the clone"); };
  // Starts as false so that a hook that is never called fails the check below.
  bool held_while_copied = false;
  tampering_.during_copy = [&](const std::string& source) {
    // This is a real attempt to remove the clone, as another run's cleanup would make. Only the
    // run's hold on the file makes it fail; without one the clone would be gone before it is
    // copied.
    held_while_copied = !RealFileSystem().RemoveUnlessHeld(source);
    RealFileSystem().Append(Database(), " and during the copy");
  };
  RunOutcome outcome = Run();
  ASSERT_FALSE(outcome.failure) << outcome.failure->description;
  EXPECT_FALSE(outcome.warning) << "a clone does not change while it is copied";
  // Neither of the two later writes is in the copy: it holds the database as it was when the clone
  // was made.
  EXPECT_EQ(ReadWhole(JoinPath(Tonight(), kDatabaseFileName)), kDatabase);
  EXPECT_EQ(StoredDigest(Tonight(), RealFileSystem()), Sha256Of(kDatabase));
  ASSERT_EQ(tampering_.copy_sources.size(), 1u) << "no try again";
  const std::string snapshot = tampering_.copy_sources[0];
  // A clone shares its data with the original, which works only within one file system, so it is
  // made beside the database and not in the backup folder.
  EXPECT_EQ(ParentFolder(snapshot), ParentFolder(Database()));
  // The beginning and the ending together are what the cleanup goes by to find a clone that a
  // killed run left behind.
  EXPECT_EQ(fs::path(snapshot).filename().string().rfind("database.vrk.", 0), 0u) << snapshot;
  EXPECT_TRUE(snapshot.ends_with(".snapshot")) << snapshot;
  EXPECT_TRUE(held_while_copied) << "another run's cleanup could have taken the clone";
  EXPECT_EQ(NamesIn(database_folder_), std::vector<std::string>{"database.vrk"});
  EXPECT_EQ(ReadWhole(Database()), "written after the clone and during the copy");
  EXPECT_EQ(ErrorLogText(), "<missing>");
}

TEST_F(CopyProofTest, TheCloneGoesWhateverBecomesOfTheCopy) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    // Whether the run succeeds, and so also whether tonight's folder is there afterwards.
    bool made;
  };
  const Case cases[] = {
      {"the copy is made", [] {}, true},
      {"the copy fails",
       [&] { tampering_.FailOn(FaultyFileSystem::Op::kCopyData, "", SystemError::kNoSpace); },
       false},
      {"the copy reads back otherwise", [&] { tampering_.flip_copy_read_back = true; }, false},
      {"the run is stopped during the copy",
       [&] { tampering_.during_copy = [](const std::string&) { throw JobStopped{}; }; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    tampering_.Clear();
    tampering_.flip_copy_read_back = false;
    tampering_.during_copy = nullptr;
    // Emptied for each case, as exactly one source is expected below, also when that copy fails.
    tampering_.copy_sources.clear();
    tampering_.clones = true;
    fs::remove(dir_ / "program/errorlog.txt");
    c.fault();
    bool stopped = false;
    // A stop leaves the run as an exception and not as an outcome. It is caught here so that the
    // checks below also see what the unwinding left; the expectation on succeeded() is then never
    // reached.
    try {
      EXPECT_EQ(Run().succeeded(), c.made);
    } catch (const JobStopped&) {
      stopped = true;
    }
    ASSERT_EQ(tampering_.copy_sources.size(), 1u);
    EXPECT_TRUE(tampering_.copy_sources[0].ends_with(".snapshot"));
    EXPECT_EQ(NamesIn(database_folder_), std::vector<std::string>{"database.vrk"});
    EXPECT_EQ(ReadWhole(Database()), kDatabase);
    // A failed or stopped run takes its own folder away along with the clone.
    EXPECT_EQ(Exists(Tonight()), c.made) << (stopped ? "stopped" : "ended");
    // The log names the database, not the clone the copy was read from.
    if (!c.made && !stopped) {
      EXPECT_NE(ErrorLogText().find(" - Save From:" + Database() + " - Save To:"),
                std::string::npos)
          << ErrorLogText();
    }
  }
}

TEST_F(CopyProofTest, WithoutACloneTheDatabaseItselfIsCopied) {
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  const Case cases[] = {
      {"a file system without clones", [] {}},
      {"a clone that fails", [&] { tampering_.clone_fails = true; }},
      {"a database folder that takes no new file",
       [&] {
         tampering_.FailOn(FaultyFileSystem::Op::kCreateHeldFile, ".snapshot",
                           SystemError::kReadOnly);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    tampering_.Clear();
    tampering_.clones = false;
    tampering_.clone_fails = false;
    tampering_.copy_sources.clear();
    c.setup();
    RunOutcome outcome = Run();
    ASSERT_FALSE(outcome.failure) << outcome.failure->description;
    // One entry, and it is the database's own path: the run neither copied from a clone nor tried
    // a second time.
    EXPECT_EQ(tampering_.copy_sources, std::vector<std::string>{Database()});
    EXPECT_EQ(ReadWhole(JoinPath(Tonight(), kDatabaseFileName)), kDatabase);
    // An attempt at a clone that came to nothing must not leave a file beside the database.
    EXPECT_EQ(NamesIn(database_folder_), std::vector<std::string>{"database.vrk"});
    // Falling back to the database itself is not an error, so nothing is logged.
    EXPECT_EQ(ErrorLogText(), "<missing>");
  }
}

TEST_F(CopyProofTest, ALeftoverCloneGoesWithTheNextCleanupOneInUseStays) {
  const std::string leftover = dir_.Write("data/database.vrk.4242-00dead00.snapshot", "killed");
  const std::string in_use = dir_ / "data/database.vrk.4243-00beef00.snapshot";
  // The file counts as in use for as long as this hold lives, here to the end of the test. It
  // stands for a second run that is still copying.
  std::unique_ptr<FileHold> copying = RealFileSystem().CreateHeldFile(in_use);
  ASSERT_TRUE(copying);
  // Files of the user's own that only look alike.
  dir_.Write("data/notes.snapshot", "mine");
  // This name has the right beginning but another ending, and the one above the right ending but
  // another beginning. A cleanup that looked at only one of the two would delete a user's file.
  dir_.Write("data/database.vrk.snapshot.txt", "mine too");
  engine_.CleanAutoBackups(Plan());
  EXPECT_FALSE(Exists(leftover));
  EXPECT_TRUE(Exists(in_use));
  EXPECT_EQ(NamesIn(database_folder_),
            (std::vector<std::string>{"database.vrk", "database.vrk.4243-00beef00.snapshot",
                                      "database.vrk.snapshot.txt", "notes.snapshot"}));
  EXPECT_EQ(ReadWhole(Database()), kDatabase);
  EXPECT_EQ(ErrorLogText(), "<missing>");
}

TEST_F(CopyProofTest, AnEndThatTheCopyDoesNotWaitForRemovesTheCloneToo) {
  {
    // Windows takes a removed file away only once its last handle closes, here the run's hold:
    // the clone then goes as the program ends. (Its file systems make no clones anyway.)
    const std::string probe = dir_.Write("probe", "");
    std::ofstream open_file(probe);
    // Passing an error code keeps a refused removal from throwing; whether the file is still there
    // decides. The stream closes with this block, before the run starts.
    std::error_code error;
    fs::remove(probe, error);
    if (fs::exists(probe)) GTEST_SKIP() << "a file removed while open stays until it is closed";
  }
  tampering_.clones = true;
  std::vector<std::string> left_after_end;
  // The window's thread ends the program while the run is stuck in its copy.
  tampering_.during_copy = [&](const std::string&) {
    // Called from inside the copy, so the run cannot have reached its own removal of the clone
    // yet.
    engine_.RemoveUnfinishedRun(std::chrono::seconds(10));
    // The names are taken here and not after Run(), when the run's own cleanup could have removed
    // the clone and hidden that the end did not.
    left_after_end = NamesIn(database_folder_);
  };
  // The outcome is not looked at, because the run's files were removed while it was still working.
  Run();
  EXPECT_EQ(left_after_end, std::vector<std::string>{"database.vrk"});
  EXPECT_EQ(ReadWhole(Database()), kDatabase);
}

TEST_F(CopyProofTest, AFolderAKilledRunLeftWithItsDigestGoesWithTheNextCleanup) {
  // Killed after the digest was written, before the copy took its name.
  const std::string killed = dir_.MakeFolder("backups/AutoBackup_12-21-2026_12-01-00-AM");
  // The folder has a digest and a partial copy but no database.vrk, and nobody holds the partial
  // copy, so nothing in it can be used.
  dir_.Write("backups/AutoBackup_12-21-2026_12-01-00-AM/database.vrk.4242-00dead00.partial", "x");
  dir_.Write("backups/AutoBackup_12-21-2026_12-01-00-AM/database.vrk.sha256", "digest");
  // Another run at the same moment, still at work: its partial copy is held.
  const std::string running = dir_.MakeFolder("backups/AutoBackup_12-22-2026_12-00-00-AM");
  std::unique_ptr<FileHold> copying =
      RealFileSystem().CreateHeldFile(JoinPath(running, "database.vrk.4243-00beef00.partial"));
  ASSERT_TRUE(copying);
  // With a digest here too, this folder differs from the killed one only in that its partial copy
  // is held.
  dir_.Write("backups/AutoBackup_12-22-2026_12-00-00-AM/database.vrk.sha256", "digest");
  // A backup with a leftover beside it keeps its copy and its digest.
  const std::string kept = MakeProvenBackup(2, "a copy");
  dir_.Write(
      "backups/" + fs::path(kept).filename().string() + "/database.vrk.4244-00f00d00.partial", "x");
  engine_.CleanAutoBackups(Plan());
  EXPECT_FALSE(Exists(killed));
  // The digest has to stay as well: the run still at work would otherwise finish a copy without
  // one.
  EXPECT_EQ(NamesIn(running), (std::vector<std::string>{"database.vrk.4243-00beef00.partial",
                                                        "database.vrk.sha256"}));
  // Where a finished copy exists only the leftover goes, never the folder.
  EXPECT_EQ(NamesIn(kept), (std::vector<std::string>{"database.vrk", "database.vrk.sha256"}));
  EXPECT_EQ(ErrorLogText(), "<missing>");
}
