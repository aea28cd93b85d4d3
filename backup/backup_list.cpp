/*
 * Turns the folders under a backup root into the list a restore offers, and holds two tests of how
 * far a folder is to be believed. ListBackups parses each name first and looks inside only folders
 * whose name gives a date. The ownership test goes into each entry, while the test for future
 * dates is left to callers.
 */
#include "backup/backup_list.h"

#include <algorithm>

#include "platform/path.h"

bool DatedInTheFuture(const BackupStamp& stamp, const LocalTime& now) {
  const LocalSeconds made =
      stamp.day * kSecondsPerDay + (stamp.second_of_day < 0 ? 0 : stamp.second_of_day);
  // The limit itself still passes: a name 60 seconds ahead of the clock is accepted, one 61
  // seconds ahead is not.
  return made > ToLocalSeconds(now) + kClockSlackSeconds;
}

bool OwnedBackupFolder(const std::string& folder, FileSystem& fs) {
  if (!fs.OwnedByThisUser(folder)) return false;
  const std::string copy = JoinPath(folder, kDatabaseFileName);
  return fs.Kind(copy) == EntryKind::kMissing || fs.OwnedByThisUser(copy);
}

std::vector<ListedBackup> ListBackups(const std::string& root, FileSystem& fs) {
  std::vector<ListedBackup> backups;
  for (const DirEntry& entry : fs.List(root)) {
    // A link named like a backup is never followed, as the cleanup never follows one.
    if (entry.kind != EntryKind::kFolder) continue;
    std::optional<BackupStamp> stamp = ParseBackupFolderName(entry.name);
    if (!stamp) continue;
    ListedBackup backup{entry.name, JoinPath(root, entry.name), *stamp};
    bool holds_copy = false;
    backup.readable = !CatchFailure([&] {
      const std::string copy = JoinPath(backup.folder, kDatabaseFileName);
      if (fs.Kind(copy) != EntryKind::kFile) return;
      // Tells a folder without a copy, which is dropped, from one that failed on the way, which
      // stays listed as unreadable.
      holds_copy = true;
      backup.owned = OwnedBackupFolder(backup.folder, fs);
      backup.size = fs.Inspect(copy).size;
      backup.check = CheckStateOf(backup.folder, fs);
      backup.proof = ProofOf(backup.folder, fs);
    });
    if (holds_copy || !backup.readable) backups.push_back(std::move(backup));
  }
  std::stable_sort(
      backups.begin(), backups.end(), [](const ListedBackup& a, const ListedBackup& b) {
        // IsNewer is false both ways for equal stamps, so the name decides and the order does not
        // hang on how the disk lists folders.
        if (a.stamp.day != b.stamp.day || a.stamp.second_of_day != b.stamp.second_of_day)
          return IsNewer(a.stamp, b.stamp);
        return a.name > b.name;
      });
  return backups;
}
