#include "backup/sqlite_copy.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kBackupOperation[] = "Back up database";
constexpr char kCheckOperation[] = "Check database";

// SQLite's primary result codes, for the kind of trouble they mean.
SystemError KindOfSqliteCode(int code) {
  switch (code & 0xff) {
    case 3:   // SQLITE_PERM
    case 23:  // SQLITE_AUTH
      return SystemError::kAccessDenied;
    case sqlite::kBusy:
    case sqlite::kLocked:
      return SystemError::kBusy;
    case sqlite::kReadOnly:
      return SystemError::kReadOnly;
    case 10:  // SQLITE_IOERR
      return SystemError::kIo;
    case 11:  // SQLITE_CORRUPT
    case 26:  // SQLITE_NOTADB
      return SystemError::kInvalidData;
    case 13:  // SQLITE_FULL
      return SystemError::kNoSpace;
    case 14:  // SQLITE_CANTOPEN
      return SystemError::kNotFound;
    default:
      return SystemError::kOther;
  }
}

bool IsBusy(int code) {
  return (code & 0xff) == sqlite::kBusy || (code & 0xff) == sqlite::kLocked;
}

// One connection, closed when the object ends.
class Connection {
 public:
  Connection(const sqlite::Api& api, const std::string& name, int flags, const std::string& path,
             const char* operation)
      : api_(api), path_(path), operation_(operation) {
    // open_v2 makes a handle even when it fails: the message is in it, and it must be closed.
    const int code = api_.open_v2(name.c_str(), &db_, flags | sqlite::kOpenNoMutex, nullptr);
    if (code != sqlite::kOk) Fail(code);
  }
  ~Connection() {
    if (db_) api_.close(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }

  [[noreturn]] void Fail(int code) const {
    const int extended = db_ ? api_.extended_errcode(db_) : code;
    const std::string message = db_ ? api_.errmsg(db_) : "out of memory";
    throw ProgramFailure(operation_, {path_}, KindOfSqliteCode(extended),
                         "SQLite: " + message + " (" + std::to_string(extended) + ")");
  }

  // Runs sql; SQLite's result code, a failure raised for any but ok (and busy when allowed).
  int Exec(const char* sql, bool busy_allowed = false) const {
    const int code = api_.exec(db_, sql, nullptr, nullptr, nullptr);
    if (code != sqlite::kOk && !(busy_allowed && IsBusy(code))) Fail(code);
    return code;
  }

 private:
  const sqlite::Api& api_;
  sqlite3* db_ = nullptr;
  std::string path_;
  const char* operation_;
};

// One backup object, finished when the object ends.
class Backup {
 public:
  Backup(const sqlite::Api& api, const Connection& destination, const Connection& source)
      : api_(api), backup_(api.backup_init(destination.get(), "main", source.get(), "main")) {
    if (!backup_) destination.Fail(api_.extended_errcode(destination.get()));
  }
  ~Backup() {
    if (backup_) api_.backup_finish(backup_);
  }
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;

  int Step(int pages) { return api_.backup_step(backup_, pages); }
  std::uint64_t Total() const { return static_cast<std::uint64_t>(api_.backup_pagecount(backup_)); }
  std::uint64_t Done() const {
    return Total() - static_cast<std::uint64_t>(api_.backup_remaining(backup_));
  }
  // Ends the backup; its result code.
  int Finish() {
    const int code = api_.backup_finish(backup_);
    backup_ = nullptr;
    return code;
  }

 private:
  const sqlite::Api& api_;
  sqlite3_backup* backup_;
};

bool Exists(const std::string& path, FileSystem& fs) {
  return fs.Kind(path) != EntryKind::kMissing;
}

std::optional<SqliteBackup> BackupThrough(const sqlite::Api& api, const std::string& source,
                                          const std::string& destination, bool wal,
                                          bool as_it_lies, Clock& clock,
                                          const SqliteProgress& progress,
                                          const SqliteBackupPace& pace);

}  // namespace

bool IsSqliteHeader(std::string_view start) {
  static constexpr char kMagic[] = "SQLite format 3";  // and its NUL: 16 bytes
  return start.size() >= sizeof kMagic && std::memcmp(start.data(), kMagic, sizeof kMagic) == 0;
}

bool IsWalHeader(std::string_view start) {
  return IsSqliteHeader(start) && start.size() >= 20 && start[18] == 2 && start[19] == 2;
}

std::string SqliteUri(const std::string& path, const std::string& query) {
  std::string uri = "file:";
  for (const char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || std::strchr("-._~/\\:", byte);
    if (plain && byte != 0) {
      uri += c;
    } else {
      uri += '%';
      uri += "0123456789ABCDEF"[byte >> 4];
      uri += "0123456789ABCDEF"[byte & 15];
    }
  }
  if (!query.empty()) uri += "?" + query;
  return uri;
}

SqliteBackup BackupSqliteDatabase(const sqlite::Api& api, const std::string& source,
                                  const std::string& destination, FileSystem& fs, Clock& clock,
                                  const SqliteProgress& progress, const SqliteBackupPace& pace) {
  const std::string start = fs.ReadHead(source, kSqliteHeaderBytes);
  const bool wal = IsWalHeader(start);
  const bool has_log = Exists(source + kWalSuffix, fs);
  // A read-only connection opens the log's index read-write, and makes it, with the log, when
  // they are missing. Without a log every committed change is in the file itself; it is read as
  // it lies (immutable: no lock, no file beside it), and taken only when it stayed the same and
  // no log appeared meanwhile, which every change of a WAL database needs.
  if (wal && has_log && !Exists(source + kShmSuffix, fs)) return SqliteBackup::kLogWithoutIndex;
  const bool as_it_lies = wal && !has_log;
  const FileInfo before = as_it_lies ? fs.Inspect(source) : FileInfo{};

  // The connections end before anything else here opens the file: on POSIX, closing any
  // descriptor of a file drops every lock this process holds on it, SQLite's among them.
  if (const auto outcome = BackupThrough(api, source, destination, wal, as_it_lies, clock, progress,
                                         pace))
    return *outcome;
  if (as_it_lies && (fs.Inspect(source) != before || Exists(source + kWalSuffix, fs)))
    throw ProgramFailure(kBackupOperation, {source}, SystemError::kBusy,
                         "the database was opened and changed while it was copied");
  return SqliteBackup::kCopied;
}

namespace {

std::optional<SqliteBackup> BackupThrough(const sqlite::Api& api, const std::string& source,
                                          const std::string& destination, bool wal,
                                          bool as_it_lies, Clock& clock,
                                          const SqliteProgress& progress,
                                          const SqliteBackupPace& pace) {
  Connection from(api, SqliteUri(source, as_it_lies ? "immutable=1" : "mode=ro"),
                  sqlite::kOpenReadOnly | sqlite::kOpenUri | sqlite::kOpenPrivateCache, source,
                  kBackupOperation);
  Connection to(api, destination, sqlite::kOpenReadWrite | sqlite::kOpenPrivateCache,
                destination, kBackupOperation);
  // The copy is this run's own and is flushed and proven after; a journal would only be one
  // more file in the backup folder.
  to.Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");

  // In WAL mode a reader keeps no writer waiting: one read transaction holds a single snapshot
  // for the whole backup, so it never starts over.
  bool reading = false;
  auto begin_read = [&] {
    if (!wal || as_it_lies) return true;
    if (from.Exec("BEGIN", true) != sqlite::kOk) return false;
    if (from.Exec("SELECT count(*) FROM sqlite_schema", true) != sqlite::kOk) {
      from.Exec("ROLLBACK", true);
      return false;
    }
    reading = true;
    return true;
  };

  Backup backup(api, to, from);
  int step_pages = std::max(pace.first_step_pages, 1);
  std::chrono::milliseconds busy(0);
  std::uint64_t done = 0;
  for (;;) {
    int code = sqlite::kBusy;
    if (reading || begin_read()) code = backup.Step(wal ? std::max(step_pages, 4096) : step_pages);
    if (code == sqlite::kDone) break;
    if (code == sqlite::kReadOnlyRollback ||
        ((code & 0xff) == sqlite::kReadOnly &&
         api.extended_errcode(from.get()) == sqlite::kReadOnlyRollback))
      return SqliteBackup::kHotJournal;
    if (IsBusy(code)) {
      if (busy >= pace.busy_for) from.Fail(code);
      if (progress) progress(done, backup.Total());
      clock.SleepFor(pace.busy_retry);
      busy += pace.busy_retry;
      continue;
    }
    if (code != sqlite::kOk) to.Fail(code);
    busy = std::chrono::milliseconds(0);
    const std::uint64_t now_done = backup.Done();
    // A commit of another connection between two steps makes the backup start over from its
    // first page: the next steps are larger.
    if (now_done <= done && !reading) step_pages = step_pages > (1 << 29) ? step_pages : 2 * step_pages;
    done = now_done;
    if (progress) progress(done, backup.Total());
    if (!reading && pace.pause.count() > 0) clock.SleepFor(pace.pause);
  }
  const int finished = backup.Finish();
  if (finished != sqlite::kOk) to.Fail(finished);
  if (reading) from.Exec("COMMIT", true);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CheckSqliteDatabase(const sqlite::Api& api, const std::string& path) {
  Connection db(api, SqliteUri(path, "immutable=1"),
                sqlite::kOpenReadOnly | sqlite::kOpenUri | sqlite::kOpenPrivateCache, path,
                kCheckOperation);
  sqlite3_stmt* statement = nullptr;
  int code = api.prepare_v2(db.get(), "PRAGMA quick_check(20)", -1, &statement, nullptr);
  if (code != sqlite::kOk) return std::string("SQLite: ") + api.errmsg(db.get());
  std::string said;
  while ((code = api.step(statement)) == sqlite::kRow) {
    const unsigned char* text = api.column_text(statement, 0);
    if (!said.empty()) said += "; ";
    said += text ? reinterpret_cast<const char*>(text) : "";
  }
  if (code != sqlite::kDone) said = std::string("SQLite: ") + api.errmsg(db.get());
  api.finalize(statement);
  if (said == "ok") return std::nullopt;
  return said.empty() ? std::string("SQLite gave no answer") : said;
}
