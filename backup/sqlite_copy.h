#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/sqlite_library.h"

// A database.vrk that SQLite wrote: its file begins with SQLite's own 16 bytes.
inline constexpr std::size_t kSqliteHeaderBytes = 100;
bool IsSqliteHeader(std::string_view start);
// Whether the header says the database keeps its changes in a write-ahead log (the file format
// numbers at bytes 18 and 19 are 2), rather than a rollback journal.
bool IsWalHeader(std::string_view start);

// What SQLite keeps beside a database "X": the rollback journal "X-journal" of a change under
// way (or of one a crash interrupted), the write-ahead log "X-wal" holding committed changes
// not yet written into X, and "X-shm", the log's index in shared memory, which SQLite rebuilds
// from the log and so is never needed for a backup.
inline constexpr const char kJournalSuffix[] = "-journal";
inline constexpr const char kWalSuffix[] = "-wal";
inline constexpr const char kShmSuffix[] = "-shm";
// Every file SQLite keeps beside a database: none may stay beside a database it does not belong
// to, or SQLite would apply it there.
inline constexpr const char* kCompanionSuffixes[] = {kJournalSuffix, kWalSuffix, kShmSuffix};
// Those a copy of the database's file needs beside it to be the database.
inline constexpr const char* kCopiedCompanionSuffixes[] = {kJournalSuffix, kWalSuffix};

// The SQLite URI of a file: "file:" and the path, percent-encoded where SQLite would read a
// character otherwise, and the query (as "immutable=1") after it.
std::string SqliteUri(const std::string& path, const std::string& query);

// How the online backup paces itself (see BackupSqliteDatabase).
struct SqliteBackupPace {
  // Pages copied by the first step. In rollback-journal mode a step keeps writers from
  // committing while it reads, so steps start small; each time another connection's commit
  // makes the backup start over, the step doubles, so that the backup ends even when the
  // database is written without a pause.
  int first_step_pages = 1024;
  // After each step the application's writers get this long to commit. None is needed for
  // them: a writer that waits for a step holds SQLite's pending lock, which refuses the next
  // step until it has committed.
  std::chrono::milliseconds pause = std::chrono::milliseconds(0);
  // A step refused for a lock is tried again after this long, for at most busy_for in a row.
  std::chrono::milliseconds busy_retry = std::chrono::milliseconds(5);
  std::chrono::milliseconds busy_for = std::chrono::minutes(2);
};

// Told the pages copied so far and the database's pages; may throw to end the backup there.
using SqliteProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// What became of a backup through SQLite.
enum class SqliteBackup {
  kCopied,  // destination holds one committed state of the database, every commit before it
  // A hot journal (a change that a crash interrupted) lies beside the database: only a
  // connection that may write could roll it back. The database is the file and its journal
  // together; nothing was copied.
  kHotJournal,
  // A write-ahead log lies beside the database without its index: a connection would have to
  // make one beside it. Nothing was copied.
  kLogWithoutIndex,
};

// Copies the SQLite database source into destination, an empty file this run made, through
// SQLite's online backup: one committed state holding every transaction committed before it
// began, also those that only the write-ahead log holds. The source is read from a read-only
// connection that never changes it, its mode or its companions, and makes no file beside it.
// In WAL mode the whole backup reads one snapshot, which keeps no writer waiting; in rollback
// mode it goes in steps (see SqliteBackupPace). destination gets no journal of its own and is
// not flushed: the verified copy that follows does that. SQLite's failures raise a Failure
// naming source.
SqliteBackup BackupSqliteDatabase(const sqlite::Api& api, const std::string& source,
                                  const std::string& destination, FileSystem& fs, Clock& clock,
                                  const SqliteProgress& progress, const SqliteBackupPace& pace = {});

// Checks the SQLite database at path with PRAGMA quick_check, as its bytes lie on disk: read
// only, without locks and without reading or making any file beside it. Nothing when SQLite
// finds it sound, else what SQLite says of it.
std::optional<std::string> CheckSqliteDatabase(const sqlite::Api& api, const std::string& path);
