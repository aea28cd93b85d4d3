#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_folder_name.h"
#include "backup/copy_digest.h"
#include "backup/kept_copies.h"
#include "backup/mod_file_copy.h"
#include "files/error_log.h"
#include "files/program_files.h"
#include "files/settings.h"
#include "platform/clock.h"
#include "platform/file_system.h"

// The folders of one run, taken from the window once as the run is asked for, for the
// cleanup and the copy alike.
struct RunPlan {
  std::string root;             // the backup root, as the backup box (Text1) shows it
  std::string database_folder;  // the database folder, as the database box (Text2) shows it
  std::string backup_volume;    // the "backupvolume" setting: where the root was chosen
  FormIdentity form;            // the window's name and caption, for error reports
  // The folder name of the kept copy checked last (Settings::Key::kCheckedLast), where the
  // nightly check of the kept copies goes on from, and that of the newest copy of the check's
  // round (Settings::Key::kCheckRoundEnd), where that round ends (see CopiesToCheck).
  std::string checked_last{};
  std::string check_round_end{};
};

// Told how far a run is, 0 to 99; may throw JobStopped (see Worker) to end the run there.
using RunProgress = std::function<void(int percent)>;

// What one backup run ended with. The error log holds the same failures in full.
struct RunOutcome {
  std::string folder_name;         // the backup folder made, on success: "AutoBackup_..."
  std::optional<Failure> failure;  // why no copy was made
  std::optional<Failure> warning;  // the copy stands, but may not be consistent
  std::uint64_t bytes = 0;         // the size of the copy made
  LocalTime ended;                 // the clock when the run ended
  bool drive_missing = false;      // the failure is a backup drive that is not connected
  bool log_entry_lost = false;     // the latest entry meant for the error log was lost
  // What the run's cleanup was refused or failed at (each also in the error log), for the run to
  // tell beside its copy: a cleanup refused a folder is no plain success.
  std::vector<Failure> cleanup_failures;

  bool succeeded() const { return !failure; }
};

// What one check of the kept copies found (see BackupEngine::CheckKeptCopies).
struct CheckOutcome {
  std::string checked_last;                // the folder of the copy read last; as planned when none
  std::string round_end;                   // where the round of that copy ends; likewise
  std::vector<std::string> checked;        // the folders whose copy was read, in order
  std::vector<std::string> found_damaged;  // those whose copy read back otherwise than its digest
  // Every folder under the root whose copy is known damaged now: marked, or found so tonight.
  std::vector<std::string> damaged;
  // Those whose copy could not be read tonight (a drive in trouble, say): not marked damaged,
  // and read again in a later turn.
  std::vector<std::string> found_unreadable;
  // Every folder under the root whose copy could not be read when it was last tried since the
  // program started, and is still there.
  std::vector<std::string> unreadable;
  // The folders whose digest file holds no digest, so that their copy cannot be checked, each
  // the first time a check meets it since the program started.
  std::vector<std::string> found_uncheckable;
  bool log_entry_lost = false;  // the latest entry meant for the error log was lost
};

// One backup run and the retention cleanup in front of it, made on whatever thread calls it:
// the backups' own. files says where "errorlog.txt" is and the cleanup's default backup root.
// Report alone may be called from another thread as well.
class BackupEngine {
 public:
  BackupEngine(FileSystem& fs, Clock& clock, const ProgramFiles& files);

  // Deletes expired backups, then copies "database.vrk" into a new dated folder under the
  // backup root, both as plan says. Failures are logged, never raised. progress is told how
  // far the run is between its steps; when it throws, the run ends there and leaves neither
  // its temporary copy nor an empty folder of its own.
  RunOutcome AutoBackup(const RunPlan& plan, const RunProgress& progress = nullptr);

  // Deletes every backup folder under plan's root (files' default backup root when it is
  // empty) whose date is 14 or more days before today, except the newest folder that holds a
  // complete copy (one of this user's, not marked damaged, not dated after now) and any folder
  // that holds the live database. Also
  // removes the clones of the database that no run holds from its folder, and the temporary
  // files of WriteFileAtomically that a killed program left in the backup folders no run holds
  // and beside "settings.ini" (see RemoveAbandonedTemporaries). A folder it cannot look
  // into or delete is kept and logged, and the others go on; a name that reads as no date is logged
  // once while the program runs. Returns what kept a folder or file from going (a folder that
  // holds the live database, one another run holds, one that changed under the cleanup, a
  // failure), each of which is also logged.
  std::vector<Failure> CleanAutoBackups(const RunPlan& plan, const RunProgress& progress = nullptr);

  // Reads kept copies under plan's root back from the disk and compares each with the digest
  // stored beside it, oldest first and on round from plan.checked_last, about budget bytes of
  // them (see CopiesToCheck); the copy in the folder named made (tonight's) is left out. No
  // budget, for a night that made no copy, reads as many bytes as the newest kept copy has. A copy
  // found damaged gets the marker kDamagedMarkerName and an error report, and no longer counts
  // as complete; a marked copy that reads back as its digest again loses its marker, and one
  // that reads back so gets kReadAgainMarkerName. A copy that cannot be read is reported and
  // left as it is, and told in the outcome until a read of it succeeds. A copy whose digest file
  // holds no digest is reported once while the program runs. progress is told how far the
  // check is; when it throws, the check ends there.
  CheckOutcome CheckKeptCopies(const RunPlan& plan, const std::string& made,
                               std::optional<std::uint64_t> budget,
                               const RunProgress& progress = nullptr);

  // Whether a run would find the drive of the backup root connected (see MissingDrive).
  // Cheap, and logs nothing.
  bool BackupDriveConnected(const RunPlan& plan);
  // Logs that a run made the backup of outcome under root once its drive, missing before,
  // was connected.
  void LogBackupAfterDriveReturned(const RunOutcome& outcome, const std::string& root);

  // For an end of the program while the run in progress does not stop in time (a flush that
  // lasts, a drive that hangs), from another thread: removes what that run has on disk that is
  // no backup, its temporary copy and the folder it made, when nothing else is in it. Waits for
  // the disk at most at_most; a temporary copy left then goes with a later run's cleanup.
  void RemoveUnfinishedRun(std::chrono::milliseconds at_most);

  // Appends the error report of a failure to the error log; from any thread.
  void Report(const Failure& failure, const FormIdentity& form);
  // Whether the latest entry for the error log was lost: the log cannot be written.
  bool LogEntryLost() const { return log_.LastEntryLost(); }
  // The error log the runs write, for other jobs' entries (a restore's).
  ErrorLog& log() { return log_; }

  // Backups this many days old or older are deleted.
  static constexpr LocalDays kRetentionDays = 14;

 private:
  // Where tonight's copy comes from and goes to.
  struct Target {
    std::string source;       // the database file
    std::string folder;       // the new backup folder, with a trailing separator
    std::string folder_name;  // its name alone, once this run made it
    std::string root;
    std::string database_folder;
    LocalTime when;              // the time of the folder's name: the run's start, or later
    bool made_folder = false;    // this run created folder itself
    bool drive_missing = false;  // the root's drive is not connected
    std::uint64_t bytes = 0;     // the size of the copy, once made
    // The root and tonight's folder, opened once this run made it; the folder is held for the
    // run while it lives, so that no other run's cleanup takes what is in it for abandoned.
    std::shared_ptr<OpenedFolder> opened_root;
    std::shared_ptr<OpenedFolder> held_folder;
    // The path the run writes tonight's files by, with a trailing separator: one that reaches
    // the held folder itself (see OpenedFolder::ReachingPath), never what its name comes to
    // name. Failures are told by folder, its path.
    std::string write_to;
  };

  // Whether a folder named like a backup can be looked into and holds a complete copy; one
  // that cannot be looked into is logged.
  struct Examined {
    bool readable = true;
    bool complete = false;
  };
  Examined Examine(const std::string& folder, EntryKind kind, const BackupStamp& stamp,
                   const LocalTime& now, const FormIdentity& form);
  void ReportUndated(const std::string& folder, const FormIdentity& form);
  Target PlanTarget(const RunPlan& plan);
  CopyOutcome MakeCopy(Target& target, const RunPlan& plan, const RunProgress& progress);
  // The copy of a SQLite database through its online backup, checked as a database; nothing
  // where the database is no SQLite one or cannot be read so, and is to be copied as a file.
  std::optional<CopyOutcome> CopyThroughSqlite(Target& target, const FormIdentity& form,
                                               const RunProgress& progress);
  // The copy of the database file as it lies, from a clone where one can be made, with the
  // journal or log beside it; a warning when another program had it open or it changed.
  CopyOutcome CopyAsFile(Target& target, const RunProgress& progress);
  // Copies the non-empty journal and log beside the database into tonight's folder.
  std::vector<FileDigest> CopyCompanions(const Target& target);
  // Whether another program has the file open; false where that cannot be told.
  bool OpenElsewhere(const std::string& path);
  // Why a run finds the drive of root not connected: root lies on another volume than the one
  // it was chosen on, or root is missing where its drive would hold it. Nothing when the drive
  // is there.
  std::optional<Failure> MissingDrive(const RunPlan& plan);
  void MakeRoot(Target& target, const RunPlan& plan);
  void MakeTonightsFolder(Target& target);
  // Waits, through the clock, until it shows a later second than t; false when it does not
  // within a few seconds (it was set back).
  bool WaitForSecondAfter(const LocalTime& t);
  // Opens tonight's folder through the root, by its name there, and holds it for the run.
  void HoldTonightsFolder(Target& target);
  // Refuses to go on when tonight's folder, by its name, is no longer the folder the run holds.
  void CheckTonightsFolder(const Target& target);
  void LogFailedCopy(const Target& target, const Failure& failure, const FormIdentity& form);
  // The failure as its reader knows the places in it: by tonight's folder's path, where it
  // names them by the path the run writes through.
  static Failure ByFolderPath(const Target& target, Failure failure);
  // How one kept copy read back.
  enum class KeptCopyRead { kSound, kDamaged, kUnreadable };
  // Reads one kept copy back; reported, and marked when damaged.
  KeptCopyRead CheckKeptCopy(const std::string& folder, const KeptCopy& copy,
                             const FormIdentity& form, const CopyProgress& progress);

  FileSystem& fs_;
  Clock& clock_;
  std::string default_root_;
  std::string files_folder_;  // the folder of "settings.ini"
  ErrorLog log_;
  // The folder the run in progress made, with a trailing separator; "" outside a run.
  std::mutex unfinished_mutex_;
  std::string unfinished_folder_;
  std::string unfinished_snapshot_;  // the clone the run in progress copies from; "" for none
  // The root and the folder the run in progress holds (see Target).
  std::shared_ptr<OpenedFolder> unfinished_root_;
  std::shared_ptr<OpenedFolder> unfinished_held_;
  // Undated "AutoBackup_" folders already logged since the program started.
  std::set<std::string> reported_undated_;
  // Backup folders whose copy the check could not read when it last tried; those whose digest
  // file holds no digest, already logged since the program started.
  std::set<std::string> unreadable_copies_;
  std::set<std::string> reported_uncheckable_;
  bool told_no_sqlite_ = false;  // that the system has no SQLite is logged once
};

// When the newest complete backup under root was made: the newest folder whose name reads as
// a backup folder's dated no later than now (see DatedInTheFuture), that belongs to this user
// and holds a regular file "database.vrk" of theirs not marked damaged. Nothing when there is
// none.
// A folder that cannot be looked into does not count; a root that cannot be listed passes its
// failure on.
std::optional<BackupStamp> NewestCompleteBackup(const std::string& root, const LocalTime& now,
                                                FileSystem& fs);
