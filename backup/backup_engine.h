#pragma once

#include <string>
#include <vector>

#include "files/error_log.h"
#include "platform/clock.h"
#include "platform/file_system.h"

// What a backup run needs from the window that starts it.
class EngineHost {
 public:
  virtual ~EngineHost() = default;
  // The backup root as the backup box (Text1) shows it.
  virtual std::string BackupBoxText() = 0;
  // The window's name and current caption, for error reports.
  virtual FormIdentity Form() = 0;
  // Lets the window handle every pending event, then returns (or never, on a close request).
  virtual void Yield() = 0;
};

// One backup run and the retention cleanup in front of it. The program folder holds
// "settings.ini" and "errorlog.txt".
class BackupEngine {
 public:
  BackupEngine(EngineHost& host, FileSystem& fs, Clock& clock, std::string program_folder);

  // Deletes expired backups, then copies "database.vrk" into a new dated folder under the
  // backup root. Failures are logged, never raised. A call while a run is in progress (from
  // an event handled during one of its yields) returns at once.
  void AutoBackup();

  // Deletes every backup folder under the configured root whose date is 14 or more days
  // before today, except the newest folder that holds a complete copy. Stops at the first
  // failure and logs it.
  void CleanAutoBackups();

  bool running() const { return running_; }

  // Appends the error report of a failure to the error log.
  void Report(const Failure& failure);

  // Backups this many days old or older are deleted.
  static constexpr long kRetentionDays = 14;

 private:
  void MarkExpired(const std::string& root, const std::vector<DirEntry>& entries);
  void DeleteMarked();

  EngineHost& host_;
  FileSystem& fs_;
  Clock& clock_;
  std::string settings_path_;
  std::string program_folder_;
  ErrorLog log_;
  bool running_ = false;

  // The root's subfolders as listed, and the folders marked for deletion; rebuilt by every
  // cleanup and never shared between runs.
  std::vector<DirEntry> subfolders_;
  struct Marked {
    std::string path;
    bool is_link;
  };
  std::vector<Marked> marked_;
};

// The file names the program keeps in its own folder.
inline constexpr const char kSettingsFileName[] = "settings.ini";
inline constexpr const char kDatabaseFileName[] = "database.vrk";
