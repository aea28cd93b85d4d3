#include "backup/backup_engine.h"

#include <algorithm>

#include "backup/backup_folder_name.h"
#include "backup/clean_all_path.h"
#include "backup/mod_file_copy.h"
#include "files/modini.h"
#include "platform/path.h"

namespace {

// Clears a flag when the run ends, however it ends.
class RunningFlag {
 public:
  explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~RunningFlag() { flag_ = false; }

 private:
  bool& flag_;
};

long Today(const LocalTime& now) { return DaysFromCivil(now.year, now.month, now.day); }

}  // namespace

BackupEngine::BackupEngine(EngineHost& host, FileSystem& fs, Clock& clock,
                           std::string program_folder)
    : host_(host),
      fs_(fs),
      clock_(clock),
      settings_path_(JoinPath(program_folder, kSettingsFileName)),
      program_folder_(std::move(program_folder)),
      log_(fs, program_folder_) {}

void BackupEngine::Report(const Failure& failure) {
  log_.AddToErrorLogs(ErrorReport(failure, host_.Form(), clock_.Now()));
}

void BackupEngine::AutoBackup() {
  if (running_) return;
  RunningFlag flag(running_);

  CleanAutoBackups();
  try {
    std::string database_folder = ReadIniValue("main", "databaselocation", settings_path_, fs_);
    host_.Yield();
    std::string source = JoinPath(database_folder, kDatabaseFileName);
    LocalTime date = clock_.Now();
    LocalTime time = clock_.Now();
    std::string root = host_.BackupBoxText();
    std::string folder = JoinPath(root, BackupFolderName(date, time)) + PathSeparator();

    // Without both folders there is nothing to copy and no sensible place to put it; the
    // failure line below says so.
    bool copied = false;
    std::string reason;
    if (root.empty()) {
      reason = "no backup folder is chosen";
    } else if (database_folder.empty()) {
      reason = "no database folder is chosen";
    } else {
      // A folder that could not be made shows up as a failed copy, with this as its reason.
      std::string folder_failure;
      try {
        fs_.MakeFolderPath(folder);
      } catch (const Failure& failure) {
        folder_failure = failure.description;
      }
      host_.Yield();
      copied = CopySingleFile(source, folder + kDatabaseFileName, 0, fs_, [this] { host_.Yield(); },
                              &reason);
      if (!copied && !folder_failure.empty()) reason = folder_failure;
    }
    if (!copied) {
      // The reason goes last, so the line keeps its known form up to "Save To:".
      LocalTime now = clock_.Now();
      log_.AddToErrorLogs("Auto Backup Failed! - Date & Time: " + RegionalDate(now) + " " +
                          RegionalTime(now) + " - Save From:" + source + " - Save To:" + folder +
                          " - Reason:" + reason);
    }
  } catch (const Failure& failure) {
    Report(failure);
  } catch (const std::exception& error) {
    Report(Failure(kProgramSource, 0, error.what()));
  }
}

void BackupEngine::CleanAutoBackups() {
  marked_.clear();
  subfolders_.clear();
  try {
    std::string root = ReadIniValue("main", "backuplocation", settings_path_, fs_);
    if (root.empty()) root = JoinPath(program_folder_, "Backups") + PathSeparator();
    for (DirEntry& entry : fs_.List(root)) {
      if (entry.kind == EntryKind::kFolder || entry.kind == EntryKind::kLink)
        subfolders_.push_back(std::move(entry));
    }
    MarkExpired(root, subfolders_);
    DeleteMarked();
  } catch (const Failure& failure) {
    Report(failure);
  } catch (const std::exception& error) {
    Report(Failure(kProgramSource, 0, error.what()));
  }
}

void BackupEngine::MarkExpired(const std::string& root, const std::vector<DirEntry>& entries) {
  const long today = Today(clock_.Now());
  struct Candidate {
    BackupStamp stamp;
    const DirEntry* entry;
  };
  // In listing order, so deletion follows the order the folder list gave.
  std::vector<Candidate> backups;
  for (const DirEntry& entry : entries) {
    if (auto stamp = ParseBackupFolderName(entry.name)) backups.push_back({*stamp, &entry});
  }

  // The newest folder that holds a complete copy survives whatever its age, so that copies
  // failing night after night never cost the last good one.
  std::vector<const Candidate*> newest_first;
  for (const Candidate& backup : backups) newest_first.push_back(&backup);
  std::stable_sort(newest_first.begin(), newest_first.end(),
                   [](const Candidate* a, const Candidate* b) {
                     if (a->stamp.day != b->stamp.day) return a->stamp.day > b->stamp.day;
                     return a->stamp.second_of_day > b->stamp.second_of_day;
                   });
  const Candidate* newest_complete = nullptr;
  for (const Candidate* backup : newest_first) {
    if (backup->entry->kind != EntryKind::kFolder) continue;
    std::string copy = JoinPath(JoinPath(root, backup->entry->name), kDatabaseFileName);
    if (fs_.Kind(copy) == EntryKind::kFile) {
      newest_complete = backup;
      break;
    }
  }

  for (const Candidate& backup : backups) {
    if (&backup == newest_complete || today - backup.stamp.day < kRetentionDays) continue;
    marked_.push_back({JoinPath(root, backup.entry->name), backup.entry->kind == EntryKind::kLink});
  }
}

void BackupEngine::DeleteMarked() {
  for (const Marked& folder : marked_) {
    if (folder.is_link) {
      fs_.RemoveFile(folder.path);
      host_.Yield();
      continue;
    }
    std::string path = folder.path;
    CleanAllPath(path, fs_);
    host_.Yield();
    fs_.RemoveEmptyFolder(folder.path);
  }
}
