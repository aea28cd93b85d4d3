#include "backup/kept_copies.h"

#include <algorithm>
#include <optional>

#include "backup/backup_list.h"
#include "backup/copy_digest.h"
#include "platform/path.h"

namespace {

bool Before(const KeptCopy& a, const KeptCopy& b) {
  if (IsNewer(b.stamp, a.stamp)) return true;
  if (IsNewer(a.stamp, b.stamp)) return false;
  return a.folder_name < b.folder_name;
}

// The backups under root that hold a copy and could be looked into, oldest first (see
// ListBackups, which lists them newest first). Failures to list the root pass on.
std::vector<ListedBackup> ReadableBackupsOldestFirst(const std::string& root, FileSystem& fs) {
  std::vector<ListedBackup> backups = ListBackups(root, fs);
  std::erase_if(backups, [](const ListedBackup& backup) { return !backup.readable; });
  std::reverse(backups.begin(), backups.end());
  return backups;
}

// How many of copies (oldest first) are no newer than the backup folder named name, by date;
// nothing when name names no backup.
std::optional<std::size_t> CountUpTo(const std::vector<KeptCopy>& copies, const std::string& name) {
  std::optional<BackupStamp> stamp = ParseBackupFolderName(name);
  if (!stamp) return std::nullopt;
  const KeptCopy named{name, *stamp, 0, {}};
  std::size_t n = 0;
  while (n < copies.size() && !Before(named, copies[n])) ++n;
  return n;
}

}  // namespace

std::vector<KeptCopy> KeptCopiesUnder(const std::string& root, const std::string& except,
                                      FileSystem& fs, std::vector<UncheckableCopy>* uncheckable) {
  std::vector<KeptCopy> copies;
  for (const ListedBackup& backup : ReadableBackupsOldestFirst(root, fs)) {
    if (backup.name == except) continue;
    CatchFailure([&] {
      const StoredDigestFile digest = ReadStoredDigest(backup.folder, fs);
      if (digest.sha256) {
        const bool read =
            backup.check == CopyCheck::kDamaged ||
            fs.Kind(JoinPath(backup.folder, kReadAgainMarkerName)) != EntryKind::kMissing;
        copies.push_back({backup.name, backup.stamp, backup.size, *digest.sha256, read});
      } else if (digest.present && uncheckable) {
        uncheckable->push_back({backup.name, digest.problem});
      }
    });
  }
  return copies;
}

std::vector<CheckTurn> CopiesToCheck(const std::vector<KeptCopy>& copies, const std::string& cursor,
                                     const std::string& round_end, std::uint64_t budget) {
  std::vector<CheckTurn> chosen;
  if (copies.empty()) return chosen;
  // The copies of the round go from next up to before end.
  std::size_t next = CountUpTo(copies, cursor).value_or(0);
  std::size_t end = copies.size();
  std::string end_name = copies.back().folder_name;
  const std::optional<std::size_t> up_to = CountUpTo(copies, round_end);
  if (up_to) {
    end = *up_to;
    end_name = round_end;
  }
  std::vector<bool> read(copies.size(), false);
  // The young copies not read since they were made, out of the round.
  std::uint64_t bytes = 0;
  if (up_to) {
    for (std::size_t i = end; i < copies.size(); ++i) {
      if (copies[i].read_since_made) continue;
      if (!chosen.empty() && bytes + copies[i].bytes > budget) break;
      bytes += copies[i].bytes;
      read[i] = true;
      chosen.push_back({i, end_name, true});
    }
  }
  const std::size_t early = chosen.size();
  bytes = 0;
  while (chosen.size() < copies.size()) {
    if (next >= end) {  // the round is done: the next goes over the copies there are now
      next = 0;
      end = copies.size();
      end_name = copies.back().folder_name;
    }
    if (read[next]) {  // read tonight in the round before
      ++next;
      continue;
    }
    if (chosen.size() > early && bytes + copies[next].bytes > budget) break;
    bytes += copies[next].bytes;
    read[next] = true;
    chosen.push_back({next, end_name});
    ++next;
  }
  return chosen;
}

std::string RoundEndLeavingOut(const std::vector<KeptCopy>& copies, const std::string& round_end,
                               std::size_t unread) {
  const std::size_t end = CountUpTo(copies, round_end).value_or(copies.size());
  if (unread == 0 || unread >= copies.size() || end <= unread) return round_end;
  return copies[unread - 1].folder_name;
}

std::string DamagedMarkerText(const LocalTime& found, const std::string& expected,
                              const std::string& actual) {
  return "The copy database.vrk in this folder does not read back as its digest file " +
         std::string(kDigestFileName) + " says: it is damaged.\n" +
         "Found: " + RegionalDate(found) + " " + RegionalTime(found) + "\n" +
         "Expected SHA-256: " + expected + "\n" + "Read back SHA-256: " + actual + "\n";
}

std::vector<std::string> DamagedBackupsIn(const std::string& root, FileSystem& fs) {
  std::vector<std::string> damaged;
  for (const ListedBackup& backup : ReadableBackupsOldestFirst(root, fs))
    if (backup.check == CopyCheck::kDamaged) damaged.push_back(backup.name);
  return damaged;
}
