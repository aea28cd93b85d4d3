#include "backup/backup_engine.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "backup/backup_folder_name.h"
#include "backup/clean_all_path.h"
#include "backup/mod_file_copy.h"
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

long Today(const LocalTime& now) {
  return DaysFromCivil(now.year, now.month, now.day);
}

// A folder the cleanup deletes; a link named like a backup goes as a link.
struct Marked {
  std::string path;
  bool is_link;
};

// The root's entries that the cleanup looks at: its subfolders and links.
std::vector<DirEntry> ListSubfolders(const std::string& root, FileSystem& fs) {
  std::vector<DirEntry> subfolders;
  for (DirEntry& entry : fs.List(root)) {
    if (entry.kind == EntryKind::kFolder || entry.kind == EntryKind::kLink)
      subfolders.push_back(std::move(entry));
  }
  return subfolders;
}

// The backup folders of 14 or more days, in listing order, so that deletion follows the order
// the folder list gave. The newest folder that holds a complete copy survives whatever its
// age, so that copies failing night after night never cost the last good one.
std::vector<Marked> MarkExpired(const std::string& root, const std::vector<DirEntry>& entries,
                                long today, FileSystem& fs) {
  struct Candidate {
    BackupStamp stamp;
    const DirEntry* entry;
  };
  std::vector<Candidate> backups;
  for (const DirEntry& entry : entries) {
    if (auto stamp = ParseBackupFolderName(entry.name)) backups.push_back({*stamp, &entry});
  }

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
    if (fs.Kind(copy) == EntryKind::kFile) {
      newest_complete = backup;
      break;
    }
  }

  std::vector<Marked> marked;
  for (const Candidate& backup : backups) {
    if (&backup == newest_complete || today - backup.stamp.day < BackupEngine::kRetentionDays)
      continue;
    marked.push_back({JoinPath(root, backup.entry->name), backup.entry->kind == EntryKind::kLink});
  }
  return marked;
}

void DeleteMarked(const std::vector<Marked>& marked, FileSystem& fs,
                  const std::function<void()>& yield) {
  for (const Marked& folder : marked) {
    if (folder.is_link) {
      fs.RemoveFile(folder.path);
      yield();
      continue;
    }
    std::string path = folder.path;
    CleanAllPath(path, fs);
    yield();
    fs.RemoveEmptyFolder(folder.path);
  }
}

}  // namespace

BackupEngine::BackupEngine(EngineHost& host, FileSystem& fs, Clock& clock,
                           std::string program_folder)
    : host_(host),
      fs_(fs),
      clock_(clock),
      settings_(fs, program_folder),
      program_folder_(std::move(program_folder)),
      log_(fs, program_folder_) {}

void BackupEngine::Report(const Failure& failure) {
  log_.AddToErrorLogs(ErrorReport(failure, host_.Form(), clock_.Now()));
}

void BackupEngine::AutoBackup() {
  if (running_) return;
  RunningFlag flag(running_);

  CleanAutoBackups();  // reports its own failures; the copy goes on whatever it did
  // A failed copy is logged as such; only what nothing expects (no memory left) is reported.
  std::optional<Failure> unexpected = CatchFailure([&] {
    Target target = PlanTarget();
    if (std::optional<Failure> failure = MakeCopy(target)) LogFailedCopy(target, *failure);
  });
  if (unexpected) Report(*unexpected);
}

BackupEngine::Target BackupEngine::PlanTarget() {
  Target target;
  target.database_folder = settings_.Read(Settings::Key::kDatabaseLocation);
  host_.Yield();
  target.source = JoinPath(target.database_folder, kDatabaseFileName);
  LocalTime date = clock_.Now();
  LocalTime time = clock_.Now();
  target.root = host_.BackupBoxText();
  target.folder = JoinPath(target.root, BackupFolderName(date, time)) + PathSeparator();
  return target;
}

std::optional<Failure> BackupEngine::MakeCopy(const Target& target) {
  // Without both folders there is nothing to copy and no sensible place to put it: no folder
  // at the top of the file system.
  if (target.root.empty()) return Failure(kProgramSource, 0, "no backup folder is chosen");
  if (target.database_folder.empty())
    return Failure(kProgramSource, 0, "no database folder is chosen");
  // Without its folder the copy could only fail, and would hide why.
  if (auto failure = CatchFailure([&] { fs_.MakeFolderPath(target.folder); })) return failure;
  host_.Yield();
  return CopySingleFile(target.source, target.folder + kDatabaseFileName, 0, fs_,
                        [this] { host_.Yield(); });
}

void BackupEngine::LogFailedCopy(const Target& target, const Failure& failure) {
  // The reason goes last, so the line keeps its known form up to "Save To:".
  LocalTime now = clock_.Now();
  log_.AddToErrorLogs("Auto Backup Failed! - Date & Time: " + RegionalDate(now) + " " +
                      RegionalTime(now) + " - Save From:" + target.source +
                      " - Save To:" + target.folder + " - Reason:" + failure.description);
}

void BackupEngine::CleanAutoBackups() {
  std::optional<Failure> failure = CatchFailure([&] {
    std::string root = settings_.Read(Settings::Key::kBackupLocation);
    if (root.empty()) root = JoinPath(program_folder_, "Backups") + PathSeparator();
    // The lists belong to this cleanup alone: a call made during one of its yields can never
    // change them under its loop.
    std::vector<DirEntry> subfolders = ListSubfolders(root, fs_);
    std::vector<Marked> marked = MarkExpired(root, subfolders, Today(clock_.Now()), fs_);
    DeleteMarked(marked, fs_, [this] { host_.Yield(); });
  });
  if (failure) Report(*failure);
}
