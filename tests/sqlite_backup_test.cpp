#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "backup/restore.h"
#include "backup/sqlite_copy.h"
#include "engine_fixture.h"
#include "held_elsewhere.h"

namespace fs = std::filesystem;

namespace {

// A connection of a test, standing in for the application that owns the database.
class Db {
 public:
  explicit Db(const std::string& name, int flags = sqlite::kOpenReadWrite | sqlite::kOpenCreate |
                                                   sqlite::kOpenUri)
      : api_(*sqlite::SystemLibrary()) {
    EXPECT_EQ(api_.open_v2(name.c_str(), &db_, flags, nullptr), sqlite::kOk) << api_.errmsg(db_);
    api_.busy_timeout(db_, 10000);
  }
  ~Db() { api_.close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    const int code = api_.exec(db_, sql.c_str(), nullptr, nullptr, &error);
    ASSERT_EQ(code, sqlite::kOk) << sql << ": " << (error ? error : "");
    api_.free(error);
  }
  // The first column of the first row of query, as text.
  std::string Value(const std::string& query) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(api_.prepare_v2(db_, query.c_str(), -1, &statement, nullptr), sqlite::kOk)
        << query << ": " << api_.errmsg(db_);
    std::string value;
    if (statement && api_.step(statement) == sqlite::kRow && api_.column_text(statement, 0))
      value = reinterpret_cast<const char*>(api_.column_text(statement, 0));
    api_.finalize(statement);
    return value;
  }

 private:
  const sqlite::Api& api_;
  sqlite3* db_ = nullptr;
};

// A ledger whose balances sum to zero, with a row per committed transfer: padded so that it
// has a few hundred pages.
void MakeLedger(const std::string& path, const std::string& mode) {
  Db db(path);
  db.Exec("PRAGMA journal_mode=" + mode);
  db.Exec("CREATE TABLE accounts(id INTEGER PRIMARY KEY, balance INTEGER NOT NULL);"
          "CREATE TABLE transfers(id INTEGER PRIMARY KEY, note TEXT);"
          "CREATE INDEX transfers_note ON transfers(note);");
  db.Exec("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
          " INSERT INTO accounts SELECT i, 0 FROM n;"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
          " INSERT INTO transfers(note) SELECT hex(randomblob(200)) FROM n; COMMIT;");
}

// One transfer: every account's balance moves, the sum stays zero, a row is added.
const char kTransfer[] =
    "UPDATE accounts SET balance = balance + CASE WHEN id = 1 THEN 1999 ELSE -1 END;"
    "INSERT INTO transfers(note) VALUES (hex(randomblob(200)));";

// What a copy of the ledger says when opened as it lies: "ok" or SQLite's word, the balances'
// sum and the transfers.
struct Ledger {
  std::string check;
  std::string sum;
  std::string transfers;
};
Ledger Read(const std::string& path) {
  Db db(SqliteUri(path, "immutable=1"), sqlite::kOpenReadOnly | sqlite::kOpenUri);
  return {db.Value("PRAGMA integrity_check"), db.Value("SELECT sum(balance) FROM accounts"),
          db.Value("SELECT count(*) FROM transfers")};
}

class SqliteBackupTest : public EngineTest {
 protected:
  SqliteBackupTest() { fs::remove(database()); }
  void SetUp() override {
    // Windows before 10 has no SQLite of its own; Wine needs the stand-in the test command
    // installs.
    std::string why;
    if (!sqlite::SystemLibrary(&why)) GTEST_SKIP() << why;
  }
  std::string database() const { return JoinPath(database_folder_, kDatabaseFileName); }
  const sqlite::Api& api() const { return *sqlite::SystemLibrary(); }
};

TEST_F(SqliteBackupTest, TheCopyHoldsEveryCommitAndLeavesNothingBesideTheDatabase) {
  struct Case {
    const char* name;
    const char* mode;
    bool held_open;  // the application's connection stays open, its commits in the log
  } cases[] = {
      {"rollback journal", "delete", true},
      {"write-ahead log, commits only in the log", "wal", true},
      {"write-ahead log, closed (no log beside it)", "wal", false},
  };
  for (const Case& c : cases) {
    fs::remove_all(database_folder_);
    fs::create_directories(database_folder_);
    MakeLedger(database(), c.mode);
    {
      auto app = std::make_unique<Db>(database());
      // No checkpoint: what is committed stays in database.vrk-wal alone.
      app->Exec("PRAGMA wal_autocheckpoint=0");
      for (int i = 0; i < 20; ++i) app->Exec(std::string("BEGIN;") + kTransfer + "COMMIT;");
      if (!c.held_open) app.reset();
      const std::vector<std::string> beside = NamesIn(database_folder_);
      if (std::string(c.mode) == "wal") {
        EXPECT_EQ(Exists(database() + "-wal"), c.held_open) << c.name;
      }

      const std::string copy = dir_.Write(std::string("copies/") + c.mode + "/copy", "");
      EXPECT_EQ(BackupSqliteDatabase(api(), database(), copy, RealFileSystem(), clock_, nullptr),
                SqliteBackup::kCopied)
          << c.name;
      // Nothing of the backup's own beside the database, and nothing beside the copy.
      EXPECT_EQ(NamesIn(database_folder_), beside) << c.name;
      EXPECT_EQ(NamesIn(ParentFolder(copy)), std::vector<std::string>{"copy"}) << c.name;
      EXPECT_EQ(CheckSqliteDatabase(api(), copy), std::nullopt) << c.name;
      const Ledger ledger = Read(copy);
      EXPECT_EQ(ledger.check, "ok") << c.name;
      EXPECT_EQ(ledger.sum, "0") << c.name;
      EXPECT_EQ(ledger.transfers, "520") << c.name;
    }
  }
}

TEST_F(SqliteBackupTest, AChangeUnderWayIsNeverCopiedHalfDone) {
  // A transaction larger than the application's page cache writes its pages into the database
  // file before it commits; a copy of the file's bytes then holds half of it.
  MakeLedger(database(), "delete");
  Db app(database());
  app.Exec("PRAGMA cache_size=10");
  app.Exec(std::string("BEGIN;") + kTransfer);
  ASSERT_TRUE(Exists(database() + "-journal"));
  std::thread commit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app.Exec("COMMIT");
  });
  const std::string copy = dir_.Write("copy", "");
  SystemClock real_clock;
  EXPECT_EQ(BackupSqliteDatabase(api(), database(), copy, RealFileSystem(), real_clock, nullptr),
            SqliteBackup::kCopied);
  commit.join();
  const Ledger ledger = Read(copy);
  EXPECT_EQ(ledger.check, "ok");
  EXPECT_EQ(ledger.sum, "0");
  // The backup waited for the commit: it holds it.
  EXPECT_EQ(ledger.transfers, "501");
}

TEST_F(SqliteBackupTest, ACheckFindsWhatIsNoSoundDatabase) {
  MakeLedger(database(), "delete");
  EXPECT_EQ(CheckSqliteDatabase(api(), database()), std::nullopt);
  // Bytes in the middle of a table's pages overwritten, as a bad block would.
  std::string bytes = ReadWhole(database());
  for (std::size_t i = 40 * 4096; i < 60 * 4096; ++i) bytes[i] = static_cast<char>(i * 7);
  const std::string damaged = dir_.Write("damaged.vrk", bytes);
  const std::string garbage = dir_.Write("garbage.vrk", std::string(8192, 'x'));
  for (const std::string& path : {damaged, garbage}) {
    const std::optional<std::string> said = CheckSqliteDatabase(api(), path);
    ASSERT_TRUE(said) << path;
    EXPECT_FALSE(said->empty());
  }
}

TEST_F(SqliteBackupTest, ARunBacksUpASqliteDatabaseInUseAsPlainlyGood) {
  MakeLedger(database(), "wal");
  Db app(database());
  app.Exec("PRAGMA wal_autocheckpoint=0");
  app.Exec(std::string("BEGIN;") + kTransfer + "COMMIT;");
  const RunOutcome outcome = Run();
  ASSERT_FALSE(outcome.failure) << outcome.failure->description;
  EXPECT_FALSE(outcome.warning) << outcome.warning->description;
  const std::string folder = JoinPath(root_, outcome.folder_name);
  EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"database.vrk", "database.vrk.checked",
                                                       "database.vrk.sha256"}));
  const CopyProof proof = ProofOf(folder, RealFileSystem());
  EXPECT_TRUE(proof.checked_as_database);
  EXPECT_FALSE(proof.in_use);
  EXPECT_EQ(Read(JoinPath(folder, kDatabaseFileName)).transfers, "501");
  EXPECT_EQ(ErrorReports(), 0) << ErrorLogText();
}

TEST_F(SqliteBackupTest, ACopyThatFailsTheCheckIsNoBackup) {
  MakeLedger(database(), "delete");
  std::string bytes = ReadWhole(database());
  for (std::size_t i = 40 * 4096; i < 60 * 4096; ++i) bytes[i] = static_cast<char>(i * 7);
  dir_.Write("data/database.vrk", bytes);
  const std::string earlier = MakeProvenBackup(1, "earlier");
  const RunOutcome outcome = Run();
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->kind, SystemError::kInvalidData) << outcome.failure->description;
  // Tonight's folder is gone; the earlier copy stays.
  EXPECT_EQ(NamesIn(root_), std::vector<std::string>{BaseName(earlier)});
  EXPECT_EQ(FailureLines(), 1) << ErrorLogText();
}

TEST_F(SqliteBackupTest, AnInterruptedChangeIsCopiedWithItsJournalAndRestoredWhole) {
  // The files as an application killed in the middle of a large transaction leaves them: the
  // database holds half of the change, its journal what it replaced.
  const std::string live = dir_.Write("live/database.vrk", "");
  fs::remove(live);
  MakeLedger(live, "delete");
  {
    Db app(live);
    app.Exec("PRAGMA cache_size=10");
    app.Exec(std::string("BEGIN;") + kTransfer);
    for (const char* suffix : {"", "-journal"})
      fs::copy_file(live + suffix, database() + suffix, fs::copy_options::overwrite_existing);
    app.Exec("ROLLBACK");
  }
  ASSERT_NE(Read(database()).sum, "0");  // the file alone is torn

  const RunOutcome outcome = Run();
  ASSERT_FALSE(outcome.failure) << outcome.failure->description;
  const std::string folder = JoinPath(root_, outcome.folder_name);
  EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"database.vrk", "database.vrk-journal",
                                                       "database.vrk.sha256"}));
  EXPECT_EQ(StoredCompanions(folder, RealFileSystem()).size(), 1u);
  EXPECT_NE(ErrorLogText().find("journal is hot"), std::string::npos) << ErrorLogText();

  // Restored, the two come back together; SQLite rolls the change back at its next open.
  fs::remove(database() + "-journal");
  dir_.Write("data/database.vrk", "a later, different database");
  const RestoreOutcome restored =
      RestoreBackup({folder, database_folder_, host_.form}, RealFileSystem(), clock_, engine_.log());
  ASSERT_FALSE(restored.failure) << restored.failure->description;
  EXPECT_TRUE(Exists(database() + "-journal"));
  {
    Db opened(database());
    EXPECT_EQ(opened.Value("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(opened.Value("SELECT sum(balance) FROM accounts"), "0");
    EXPECT_EQ(opened.Value("SELECT count(*) FROM transfers"), "500");
  }
  EXPECT_FALSE(Exists(database() + "-journal"));
}

TEST_F(SqliteBackupTest, AFileHeldOpenElsewhereIsCopiedWithAWarningThatNamesTheFolder) {
  dir_.Write("data/database.vrk", kDatabase);
  HeldElsewhere held(database());
  ASSERT_TRUE(held.holding());
  const RunOutcome outcome = Run();
  ASSERT_FALSE(outcome.failure) << outcome.failure->description;
  ASSERT_TRUE(outcome.warning);
  const std::string folder = JoinPath(root_, outcome.folder_name);
  EXPECT_EQ(outcome.warning->paths, std::vector<std::string>{folder});
  EXPECT_NE(outcome.warning->reason.find("middle of a change"), std::string::npos);
  EXPECT_TRUE(ProofOf(folder, RealFileSystem()).in_use);
  EXPECT_NE(ErrorLogText().find(folder), std::string::npos) << ErrorLogText();
}

TEST_F(SqliteBackupTest, ARestoreAfterACrashKeepsTheCurrentSetAndLeavesNoneOfItBesideTheBackup) {
  // The files as a WAL application killed mid-work leaves them: the last commits only in the
  // log, its index beside it.
  const std::string live = dir_.Write("live/database.vrk", "");
  fs::remove(live);
  MakeLedger(live, "wal");
  {
    Db app(live);
    app.Exec("PRAGMA wal_autocheckpoint=0");
    for (int i = 0; i < 3; ++i) app.Exec(std::string("BEGIN;") + kTransfer + "COMMIT;");
    for (const char* suffix : {"", "-wal", "-shm"})
      fs::copy_file(live + suffix, database() + suffix, fs::copy_options::overwrite_existing);
  }
  const std::string backup = MakeProvenBackup(1, "the backup's bytes");

  const RestoreOutcome outcome = RestoreBackup({backup, database_folder_, host_.form},
                                               RealFileSystem(), clock_, engine_.log());
  ASSERT_FALSE(outcome.failure) << outcome.failure->description;
  EXPECT_EQ(ReadWhole(database()), "the backup's bytes");
  EXPECT_FALSE(Exists(database() + "-wal"));
  EXPECT_FALSE(Exists(database() + "-shm"));
  // The kept set, under the plain names elsewhere, opens as the state it was in: every commit.
  const std::string scratch = dir_.MakeFolder("scratch");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    ASSERT_TRUE(Exists(outcome.kept_as + suffix)) << suffix;
    fs::copy_file(outcome.kept_as + suffix, JoinPath(scratch, "kept.vrk") + suffix);
  }
  Db kept(JoinPath(scratch, "kept.vrk"));
  EXPECT_EQ(kept.Value("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(kept.Value("SELECT count(*) FROM transfers"), "503");
}

TEST_F(SqliteBackupTest, ARestoreIsRefusedWhileTheLogIsOpenAndMarksACopyProvenBad) {
  MakeLedger(database(), "delete");
  const std::string before = ReadWhole(database());
  const std::string log = dir_.Write("data/database.vrk-wal", "held by the application");
  {
    HeldElsewhere held(log);
    ASSERT_TRUE(held.holding());
    const RestoreOutcome refused =
        RestoreBackup({MakeProvenBackup(1, "sound"), database_folder_, host_.form},
                      RealFileSystem(), clock_, engine_.log());
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(refused.failure->kind, SystemError::kBusy) << refused.failure->description;
    EXPECT_EQ(ReadWhole(database()), before);
  }
  // Windows lets the log go only once its holder's handle is closed.
  fs::remove(log);
  // A copy that no longer reads as its digest is marked damaged by the restore that found it.
  const std::string bad = MakeProvenBackup(2, "as it was made");
  RealFileSystem().WriteFileAtomically(JoinPath(bad, kDatabaseFileName), "as it reads now");
  const RestoreOutcome damaged =
      RestoreBackup({bad, database_folder_, host_.form}, RealFileSystem(), clock_, engine_.log());
  ASSERT_TRUE(damaged.failure);
  EXPECT_EQ(ReadWhole(database()), before);
  EXPECT_EQ(CheckStateOf(bad, RealFileSystem()), CopyCheck::kDamaged);
}

TEST_F(SqliteBackupTest, TheNightlyCheckFindsAKeptSqliteCopyThatWasNeverCheckedAsADatabase) {
  // An earlier version's copy of a database taken in the middle of a change: its bytes are as
  // they were copied, its digest matches, but it is no sound database.
  MakeLedger(database(), "delete");
  std::string torn = ReadWhole(database());
  for (std::size_t i = 40 * 4096; i < 60 * 4096; ++i) torn[i] = static_cast<char>(i * 7);
  const std::string old = MakeProvenBackup(3, torn);
  const std::string sound = MakeProvenBackup(2, ReadWhole(database()));
  const CheckOutcome checked = engine_.CheckKeptCopies(Plan(), "", 1u << 30);
  EXPECT_EQ(checked.checked.size(), 2u);
  EXPECT_EQ(checked.found_damaged, std::vector<std::string>{BaseName(old)});
  EXPECT_EQ(CheckStateOf(old, RealFileSystem()), CopyCheck::kDamaged);
  EXPECT_EQ(CheckStateOf(sound, RealFileSystem()), CopyCheck::kVerified);
  EXPECT_NE(ErrorLogText().find("does not pass SQLite's check"), std::string::npos)
      << ErrorLogText();
}

}  // namespace
