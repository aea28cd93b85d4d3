/*
 * Fills the Api table with the linked libsqlite3 functions, and checks while compiling that the
 * constants written out in the shared header equal SQLite's own.
 */
#include <sqlite3.h>

#include "platform/sqlite_library.h"

// kReadOnly is covered through kReadOnlyRollback: 8 | (3 << 8) = 776.
static_assert(sqlite::kOk == SQLITE_OK && sqlite::kBusy == SQLITE_BUSY &&
              sqlite::kLocked == SQLITE_LOCKED && sqlite::kRow == SQLITE_ROW &&
              sqlite::kDone == SQLITE_DONE && sqlite::kReadOnlyRollback == SQLITE_READONLY_ROLLBACK);
static_assert(sqlite::kOpenReadOnly == SQLITE_OPEN_READONLY &&
              sqlite::kOpenReadWrite == SQLITE_OPEN_READWRITE &&
              sqlite::kOpenCreate == SQLITE_OPEN_CREATE && sqlite::kOpenUri == SQLITE_OPEN_URI &&
              sqlite::kOpenNoMutex == SQLITE_OPEN_NOMUTEX &&
              sqlite::kOpenPrivateCache == SQLITE_OPEN_PRIVATECACHE);

namespace sqlite {

// Never returns nullptr here, so the reason is left unset. The entries go by position and must
// follow the order of Api's fields: swapping two of the same type, such as backup_remaining and
// backup_pagecount, would still compile.
const Api* SystemLibrary(std::string*) {
  // Debian's libsqlite3, linked with the program.
  static const Api api{sqlite3_libversion,     sqlite3_open_v2,        sqlite3_close,
                       sqlite3_errmsg,         sqlite3_extended_errcode, sqlite3_busy_timeout,
                       sqlite3_exec,           sqlite3_free,           sqlite3_backup_init,
                       sqlite3_backup_step,    sqlite3_backup_remaining, sqlite3_backup_pagecount,
                       sqlite3_backup_finish,  sqlite3_prepare_v2,     sqlite3_step,
                       sqlite3_column_text,    sqlite3_finalize};
  return &api;
}

}  // namespace sqlite
