#include <windows.h>

#include "platform/sqlite_library.h"

namespace sqlite {
namespace {

// Looks up name in library into slot; false when it is not there.
template <typename Function>
bool Find(HMODULE library, const char* name, Function& slot) {
  FARPROC address = GetProcAddress(library, name);
  if (!address) return false;
  slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
  return true;
}

struct Loaded {
  Api api{};
  bool found = false;
  std::string why;
};

Loaded Load() {
  Loaded loaded;
  // Windows 10 and later carry SQLite as winsqlite3.dll in System32; only that one is taken,
  // never a file of that name beside the program or in the current folder.
  HMODULE library = LoadLibraryExW(L"winsqlite3.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library) {
    loaded.why = "winsqlite3.dll is not on this system (it comes with Windows 10 and later)";
    return loaded;
  }
  Api& api = loaded.api;
  const bool all =
      Find(library, "sqlite3_libversion", api.libversion) &&
      Find(library, "sqlite3_open_v2", api.open_v2) && Find(library, "sqlite3_close", api.close) &&
      Find(library, "sqlite3_errmsg", api.errmsg) &&
      Find(library, "sqlite3_extended_errcode", api.extended_errcode) &&
      Find(library, "sqlite3_busy_timeout", api.busy_timeout) &&
      Find(library, "sqlite3_exec", api.exec) && Find(library, "sqlite3_free", api.free) &&
      Find(library, "sqlite3_backup_init", api.backup_init) &&
      Find(library, "sqlite3_backup_step", api.backup_step) &&
      Find(library, "sqlite3_backup_remaining", api.backup_remaining) &&
      Find(library, "sqlite3_backup_pagecount", api.backup_pagecount) &&
      Find(library, "sqlite3_backup_finish", api.backup_finish) &&
      Find(library, "sqlite3_prepare_v2", api.prepare_v2) &&
      Find(library, "sqlite3_step", api.step) &&
      Find(library, "sqlite3_column_text", api.column_text) &&
      Find(library, "sqlite3_finalize", api.finalize);
  if (!all) {
    // The library stays loaded: it costs nothing, and a later look would find the same.
    loaded.why = "winsqlite3.dll lacks a function the program needs";
    return loaded;
  }
  loaded.found = true;
  return loaded;
}

}  // namespace

const Api* SystemLibrary(std::string* why) {
  static const Loaded loaded = Load();
  if (!loaded.found && why) *why = loaded.why;
  return loaded.found ? &loaded.api : nullptr;
}

}  // namespace sqlite
