#pragma once

#include <string>

// SQLite's C interface, as far as the program uses it, without its header: the Linux build
// links Debian's libsqlite3, the Windows build loads the system's own winsqlite3.dll when it
// runs, so no shared file may include sqlite3.h. The numbers are SQLite's own, fixed by its
// interface.
struct sqlite3;
struct sqlite3_backup;
struct sqlite3_stmt;

namespace sqlite {

inline constexpr int kOk = 0;
inline constexpr int kBusy = 5;
inline constexpr int kLocked = 6;
inline constexpr int kReadOnly = 8;
inline constexpr int kRow = 100;
inline constexpr int kDone = 101;
// SQLITE_READONLY_ROLLBACK: a hot journal that a read-only connection may not roll back.
inline constexpr int kReadOnlyRollback = kReadOnly | (3 << 8);

inline constexpr int kOpenReadOnly = 0x00000001;
inline constexpr int kOpenReadWrite = 0x00000002;
inline constexpr int kOpenCreate = 0x00000004;
inline constexpr int kOpenUri = 0x00000040;
inline constexpr int kOpenNoMutex = 0x00008000;
inline constexpr int kOpenPrivateCache = 0x00040000;

// The calls, each the function of that name ("open_v2" is sqlite3_open_v2).
struct Api {
  const char* (*libversion)();
  int (*open_v2)(const char* filename, sqlite3** db, int flags, const char* vfs);
  int (*close)(sqlite3* db);
  const char* (*errmsg)(sqlite3* db);
  int (*extended_errcode)(sqlite3* db);
  int (*busy_timeout)(sqlite3* db, int ms);
  int (*exec)(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**),
              void* argument, char** error);
  void (*free)(void* memory);
  sqlite3_backup* (*backup_init)(sqlite3* destination, const char* destination_name,
                                 sqlite3* source, const char* source_name);
  int (*backup_step)(sqlite3_backup* backup, int pages);
  int (*backup_remaining)(sqlite3_backup* backup);
  int (*backup_pagecount)(sqlite3_backup* backup);
  int (*backup_finish)(sqlite3_backup* backup);
  int (*prepare_v2)(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** statement,
                    const char** tail);
  int (*step)(sqlite3_stmt* statement);
  const unsigned char* (*column_text)(sqlite3_stmt* statement, int column);
  int (*finalize)(sqlite3_stmt* statement);
};

// The system's SQLite, found once: nullptr where there is none (Windows before 10, where
// winsqlite3.dll is missing). Why it is missing goes into *why when given.
const Api* SystemLibrary(std::string* why = nullptr);

}  // namespace sqlite
