#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_folder_name.h"
#include "backup/mod_file_copy.h"
#include "files/error_log.h"
#include "files/program_files.h"
#include "files/settings.h"
#include "platform/clock.h"
#include "platform/file_system.h"

// What a backup run needs from the window that starts it.
class EngineHost {
 public:
  virtual ~EngineHost() = default;
  // The backup root as the backup box (Text1) shows it.
  virtual std::string BackupBoxText() = 0;
  // The database folder as the database box (Text2) shows it.
  virtual std::string DatabaseBoxText() = 0;
  // The window's name and current caption, for error reports.
  virtual FormIdentity Form() = 0;
  // Lets the window handle every pending event, then returns (or never, on a close request).
  virtual void Yield() = 0;
};

// What one backup run ended with. The error log holds the same failures in full.
struct RunOutcome {
  std::string folder_name;         // the backup folder made, on success: "AutoBackup_..."
  std::optional<Failure> failure;  // why no copy was made
  std::optional<Failure> warning;  // the copy stands, but may not be consistent
  LocalTime ended;                 // the clock when the run ended
  bool drive_missing = false;      // the failure is a backup drive that is not connected

  bool succeeded() const { return !failure; }
};

// One backup run and the retention cleanup in front of it. files says where "errorlog.txt" is;
// the cleanup's default backup root lies in the program folder.
class BackupEngine {
 public:
  BackupEngine(EngineHost& host, FileSystem& fs, Clock& clock, const ProgramFiles& files);

  // Deletes expired backups, then copies "database.vrk" into a new dated folder under the
  // backup root. Both folders are taken from the boxes once, at the start, for the cleanup and
  // the copy alike. Failures are logged, never raised. A call while a run is in progress (from
  // an event handled during one of its yields) returns at once, with nothing; every other
  // call returns what the run ended with.
  std::optional<RunOutcome> AutoBackup();

  // Deletes every backup folder under the root the backup box shows ("Backups" in the program
  // folder when it is empty) whose date is 14 or more days before today, except the newest
  // folder that holds a complete copy and any folder that holds the live database. A folder
  // it cannot look into or delete is kept and logged, and the others go on; a name that reads
  // as no date is logged once while the program runs.
  void CleanAutoBackups();

  bool running() const { return running_; }

  // Whether a run would find the drive of the backup root root connected (see MissingDrive).
  // Cheap, and logs nothing.
  bool BackupDriveConnected(const std::string& root);
  // Logs that a run made the backup of outcome once its drive, missing before, was connected.
  void LogBackupAfterDriveReturned(const RunOutcome& outcome);
  // For an end of the program during a yield of the run in progress, which unwinds nothing:
  // removes what that run has on disk that is no backup, its temporary copy and the folder it
  // made, when nothing else is in it. Waits for the disk at most at_most, so that a drive that
  // hangs never holds up the end; a temporary copy left then goes with a later run's cleanup.
  void RemoveUnfinishedRun(std::chrono::milliseconds at_most);

  // Appends the error report of a failure to the error log.
  void Report(const Failure& failure);
  // Whether the latest entry for the error log was lost: the log cannot be written.
  bool LogEntryLost() const { return log_.LastEntryLost(); }

  // Backups this many days old or older are deleted.
  static constexpr LocalDays kRetentionDays = 14;

 private:
  // The folders of one run, as the boxes showed them at its start.
  struct Folders {
    std::string root;
    std::string database_folder;
  };
  // Where tonight's copy comes from and goes to.
  struct Target {
    std::string source;       // the database file
    std::string folder;       // the new backup folder, with a trailing separator
    std::string folder_name;  // its name alone, once this run made it
    std::string root;
    std::string database_folder;
    LocalTime when;              // the date of the first clock read, the time of the second
    bool made_folder = false;    // this run created folder itself
    bool drive_missing = false;  // the root's drive is not connected
  };

  Folders BoxFolders();
  void Clean(const Folders& folders);
  // Whether a folder named like a backup can be looked into and holds a complete copy; one
  // that cannot be looked into is logged.
  struct Examined {
    bool readable = true;
    bool complete = false;
  };
  Examined Examine(const std::string& folder, EntryKind kind);
  void ReportUndated(const std::string& folder);
  Target PlanTarget(const Folders& folders);
  CopyOutcome MakeCopy(Target& target);
  // Why a run finds the drive of root not connected: root lies on another volume than the one
  // it was chosen on, or root is missing where its drive would hold it. Nothing when the drive
  // is there.
  std::optional<Failure> MissingDrive(const std::string& root);
  void MakeRoot(Target& target);
  void MakeTonightsFolder(Target& target);
  void LogFailedCopy(const Target& target, const Failure& failure);
  void RemoveIfEmpty(const std::string& folder);

  EngineHost& host_;
  FileSystem& fs_;
  Clock& clock_;
  std::string program_folder_;
  // Only for the volume the root was chosen on: the folders themselves come from the boxes.
  Settings settings_;
  ErrorLog log_;
  bool running_ = false;
  const Target* unfinished_ = nullptr;  // the target of the run in progress
  // Undated "AutoBackup_" folders already logged since the program started.
  std::set<std::string> reported_undated_;
};

// When the newest complete backup under root was made: the newest folder whose name reads as
// a backup folder's and that holds a regular file "database.vrk". Nothing when there is none.
// A folder that cannot be looked into does not count; a root that cannot be listed passes its
// failure on.
std::optional<BackupStamp> NewestCompleteBackup(const std::string& root, FileSystem& fs);
