#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backup/backup_engine.h"
#include "backup/backup_folder_name.h"
#include "platform/clock.h"
#include "platform/file_system.h"

// How the notification-area icon looks.
enum class IconLook {
  kNormal,
  // the latest run failed, kept a copy with a warning or had its cleanup keep a folder, last
  // night is missing, a kept copy is damaged, a chosen folder could not be stored, or the error
  // log cannot be written
  kWarning,
  kBusy,  // a run is in progress
};

// The state of the backups in view, behind the notification-area icon and its tooltip: the
// newest complete backup (the one found under the root at start, or one a run made since) and
// what the latest run since the start ended with.
//
// Last night's backup counts as missing when all of these hold:
//  - the nightly runs are due (both folders are set), so the night's backup would have run
//    had the program been running;
//  - a complete backup is known at all: a program just set up says "No backup yet" rather
//    than warn about nights before it was set up;
//  - that backup is dated before the latest 12:01 AM that is a minute or more past. Within
//    the minute 12:01 AM itself the first tick still starts the night's backup, so only the
//    night before is judged then.
// A folder name without a readable time counts as made at the start of its day.
class BackupStatus {
 public:
  // Takes in the newest complete backup found under the root (see NewestCompleteBackup):
  // nothing when it holds none. A root that cannot be read is not passed on: the tooltip
  // then says what the runs since the start say.
  void FoundUnderRoot(std::optional<BackupStamp> newest) { newest_ = newest; }
  // Whether both folders are set, so that the nightly runs are due.
  void SetRunsDue(bool due) { runs_due_ = due; }

  // Why a folder shown in a box is not in the settings file (see UnsavedChoiceText); nothing
  // once every choice is stored.
  void SetUnsavedChoice(std::optional<std::string> notice) { unsaved_choice_ = std::move(notice); }
  // The backup folders whose copy is known damaged now (see CheckOutcome::damaged), oldest
  // first: from the root's scan and from each check of the kept copies, so that one stays
  // told until a check finds it sound again or it is gone.
  void SetDamaged(std::vector<std::string> folder_names) { damaged_ = std::move(folder_names); }
  // The backup folders whose copy could not be read when the check last tried (see
  // CheckOutcome::unreadable), oldest first; told as a damaged one is, but not marked so.
  void SetUnreadable(std::vector<std::string> folder_names) {
    unreadable_ = std::move(folder_names);
  }
  const std::vector<std::string>& Unreadable() const { return unreadable_; }

  void RunStarted() {
    busy_ = true;
    progress_ = 0;
  }
  // How far the run in progress is, in percent.
  void SetProgress(int percent) { progress_ = percent; }
  void RunEnded(const RunOutcome& outcome);
  // Whether the latest entry meant for "errorlog.txt" was lost, the log not being writable:
  // the failures it should hold are then told nowhere else.
  void SetLogEntryLost(bool lost) { log_entry_lost_ = lost; }

  bool Busy() const { return busy_; }
  // How far the run in progress is, in percent.
  int Progress() const { return progress_; }
  // True when a complete backup is known that is dated at or after the local second at.
  bool HasBackupSince(LocalSeconds at) const;
  bool NightMissing(const LocalTime& now) const;

  // One or two lines, ended by nothing and parted by "\n". While the log cannot be written,
  // the second line says so.
  std::string Tooltip(const LocalTime& now) const;
  IconLook Look(const LocalTime& now) const;

 private:
  bool runs_due_ = false;
  bool busy_ = false;
  int progress_ = 0;
  bool log_entry_lost_ = false;
  std::optional<BackupStamp> newest_;  // the newest complete backup known
  std::optional<RunOutcome> latest_;   // how the latest run since the start ended
  std::optional<std::string> unsaved_choice_;
  std::vector<std::string> damaged_;
  std::vector<std::string> unreadable_;
};

// What the tooltip and the notices say while the error log cannot be written.
inline constexpr char kLogNotWritable[] = "errorlog.txt cannot be written";

// "Backup in progress: 45 %", or without the figure when none is known.
std::string BusyText(std::optional<int> percent);

// Why a failure happened, short enough for a tooltip or a notification: the OS's own message,
// or the program's own reason, without its closing full stop, cut to a few dozen characters.
// The notices name the file as well (see FailureText).
std::string ShortReason(const Failure& failure);

// "The backup of 12-20-2026 is damaged": the date of the folder's name, as it spells it.
std::string DamagedBackupNotice(const std::string& folder_name);
// The same for several folders: "The backups of 12-20-2026 and 2 more are damaged".
std::string DamagedBackupsNotice(const std::vector<std::string>& folder_names);
// "The backup of 12-20-2026 cannot be read", and for several "The backups of 12-20-2026 and 2
// more cannot be read".
std::string UnreadableBackupNotice(const std::string& folder_name);
std::string UnreadableBackupsNotice(const std::vector<std::string>& folder_names);
// "The backup of 12-20-2026 cannot be checked: its digest file holds no digest".
std::string UncheckableBackupNotice(const std::string& folder_name);
// What the user is told of a chosen folder the settings file could not store.
std::string UnsavedChoiceText(const Failure& failure);
