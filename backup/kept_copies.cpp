#include "backup/kept_copies.h"

#include <algorithm>
#include <optional>

#include "backup/copy_digest.h"
#include "platform/path.h"

namespace {

bool Before(const KeptCopy& a, const KeptCopy& b) {
  if (IsNewer(b.stamp, a.stamp)) return true;
  if (IsNewer(a.stamp, b.stamp)) return false;
  return a.folder_name < b.folder_name;
}

// The backup folders under root, links left out (a link's copy is another folder's), oldest
// first. Failures pass on.
std::vector<std::pair<std::string, BackupStamp>> BackupFoldersUnder(const std::string& root,
                                                                    FileSystem& fs) {
  std::vector<std::pair<std::string, BackupStamp>> folders;
  for (const DirEntry& entry : fs.List(root)) {
    if (entry.kind != EntryKind::kFolder) continue;
    if (std::optional<BackupStamp> stamp = ParseBackupFolderName(entry.name))
      folders.emplace_back(entry.name, *stamp);
  }
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
    return Before({a.first, a.second}, {b.first, b.second});
  });
  return folders;
}

}  // namespace

std::vector<KeptCopy> KeptCopiesUnder(const std::string& root, const std::string& except,
                                      FileSystem& fs) {
  std::vector<KeptCopy> copies;
  for (const auto& [name, stamp] : BackupFoldersUnder(root, fs)) {
    if (name == except) continue;
    const std::string folder = JoinPath(root, name);
    CatchFailure([&] {
      const std::string copy = JoinPath(folder, kDatabaseFileName);
      if (fs.Kind(copy) != EntryKind::kFile) return;
      std::optional<std::string> digest = StoredDigest(folder, fs);
      if (!digest) return;
      copies.push_back({name, stamp, fs.Inspect(copy).size, *digest});
    });
  }
  return copies;
}

std::vector<std::size_t> CopiesToCheck(const std::vector<KeptCopy>& copies,
                                       const std::string& cursor, std::uint64_t budget) {
  std::vector<std::size_t> chosen;
  if (copies.empty()) return chosen;
  std::size_t first = 0;
  if (std::optional<BackupStamp> last = ParseBackupFolderName(cursor)) {
    const KeptCopy checked_last{cursor, *last, 0, {}};
    while (first < copies.size() && !Before(checked_last, copies[first])) ++first;
    if (first == copies.size()) first = 0;  // the newest was checked last: round again
  }
  std::uint64_t bytes = 0;
  for (std::size_t n = 0; n < copies.size(); ++n) {
    const std::size_t i = (first + n) % copies.size();
    if (!chosen.empty() && bytes + copies[i].bytes > budget) break;
    bytes += copies[i].bytes;
    chosen.push_back(i);
  }
  return chosen;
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
  for (const auto& [name, stamp] : BackupFoldersUnder(root, fs)) {
    // A folder that cannot be looked into is the cleanup's to report.
    CatchFailure([&, &name = name] {
      if (CheckStateOf(JoinPath(root, name), fs) == CopyCheck::kDamaged) damaged.push_back(name);
    });
  }
  return damaged;
}
