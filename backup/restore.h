#pragma once

#include <functional>
#include <optional>
#include <string>

#include "files/error_log.h"
#include "platform/clock.h"
#include "platform/file_system.h"

// The current database is kept beside itself as "database.vrk.before-restore_mm-dd-yyyy_
// hh-mm-ss-AM" before a restore replaces it, in the clock texts of the backup folders' names.
// It lives in the database folder, never under the backup root: the cleanup never sees it, and
// the program never removes it.
inline constexpr const char kKeptNamePrefix[] = "database.vrk.before-restore_";
std::string KeptDatabaseName(const LocalTime& when);

// What a restore is to do, taken from the window once as it is asked for.
struct RestorePlan {
  std::string backup_folder;    // the backup folder whose "database.vrk" comes back
  std::string database_folder;  // where "database.vrk" is replaced, as the database box shows it
  FormIdentity form;            // for error reports
};

// Told how far a restore is, 0 to 99; may throw JobStopped (see Worker) to end it there, which
// leaves the current database as it was.
using RestoreProgress = std::function<void(int percent)>;

struct RestoreOutcome {
  std::optional<Failure> failure;  // why nothing was restored; the database is as it was
  // The path the current database was kept under (also when a later step failed); "" when
  // there was none to keep.
  std::string kept_as;
  bool unchecked = false;  // the backup had no digest to check it against (an older version's)
  bool log_entry_lost = false;

  bool succeeded() const { return !failure; }
};

// Brings a backup's copy back as the live "database.vrk", on whatever thread calls it (the
// backups' own, so that a restore and a backup never run at once), without ever losing the
// current database:
//  - refused while another program has "database.vrk" open, looked at first and again right
//    before the final rename (a Failure of kind kBusy);
//  - refused for a copy marked damaged, or whose digest file cannot be read; a copy of an
//    older version without a digest is restored when it reads back as it was read, and the
//    outcome says it was unchecked;
//  - the backup is first copied through a temporary file in the database folder, its read-back
//    compared with what was read and with the stored digest (and, for a SQLite copy checked
//    as a database when it was made, checked as one again before that);
//  - only then is the current database copied, read back and compared, under its kept name
//    beside itself (see KeptDatabaseName), never over an existing file, and the backup renamed
//    over "database.vrk".
// Any failure leaves "database.vrk" as it was and removes the temporary files; a backup refused
// leaves nothing in the database folder. The temporary files of a restore whose program was
// ended mid-copy go with the next restore or the next backup run's cleanup (see
// RemoveAbandonedRestores). The outcome is logged either way ("Database restored ..." or
// "Restore Failed! ..." and the error report).
RestoreOutcome RestoreBackup(const RestorePlan& plan, FileSystem& fs, Clock& clock, ErrorLog& log,
                             const RestoreProgress& progress = nullptr);

// Removes the temporary files that restores left in the database folder when their program was
// ended mid-copy: only this program's names ("database.vrk.<...>.partial", the kept copy's
// "database.vrk.before-restore.<...>.partial" among them), never one that a running restore
// holds, and never a kept database ("database.vrk.before-restore_..."), which took its name
// only once complete. Returns how many it removed. Failures pass on as Failure.
int RemoveAbandonedRestores(const std::string& database_folder, FileSystem& fs);
