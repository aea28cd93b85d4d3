#include "backup/restore.h"

#include <algorithm>
#include <memory>

#include "backup/backup_folder_name.h"
#include "backup/copy_digest.h"
#include "backup/kept_copies.h"
#include "backup/mod_file_copy.h"
#include "backup/sqlite_copy.h"
#include "platform/path.h"

namespace {

// Kept names a second at a time, as tonight's folder takes the next second when its name is
// taken: an earlier kept database is never replaced.
constexpr int kKeptNameAttempts = 60;

constexpr char kOperation[] = "Restore file";

// How far the two copies are together: each tells up to twice its size, written and read back.
class Share {
 public:
  Share(const RestoreProgress& progress, std::uint64_t total)
      : progress_(progress), total_(total) {}
  // The progress of a copy that starts after done bytes of the whole.
  CopyProgress From(std::uint64_t done) const {
    return [this, done](std::uint64_t so_far) {
      if (!progress_) return;
      progress_(total_ == 0 ? 0
                            : static_cast<int>(
                                  std::min<std::uint64_t>(99, (done + so_far) * 100 / total_)));
    };
  }

 private:
  const RestoreProgress& progress_;
  std::uint64_t total_;
};

void RefuseWhileOpen(const std::string& database, FileSystem& fs) {
  // On Linux FileSystem::OpenElsewhere asks the kernel for a write lease, which it grants only
  // while no other descriptor in any process has the file open; where no lease can be taken
  // (another user's file, a file system without leases) it reads /proc/<pid>/fd. On Windows an
  // open that shares nothing is refused while another program has the file open.
  if (fs.OpenElsewhere(database))
    throw ProgramFailure(kOperation, {database}, SystemError::kBusy,
                         "database.vrk is open in another program; close it and try again");
  for (const char* suffix : kCompanionSuffixes) {
    const std::string companion = database + suffix;
    if (fs.Kind(companion) == EntryKind::kFile && fs.OpenElsewhere(companion))
      throw ProgramFailure(kOperation, {companion}, SystemError::kBusy,
                           BaseName(companion) +
                               " is open in another program; close it and try again");
  }
}

// Marks the copy in folder damaged, as the nightly check would: it was just proven bad.
void MarkDamaged(const std::string& folder, const std::string& expected, const std::string& actual,
                 const LocalTime& now, FileSystem& fs) {
  CatchFailure([&] {
    const std::string marker = JoinPath(folder, kDamagedMarkerName);
    if (fs.Kind(marker) == EntryKind::kMissing)
      fs.WriteFileAtomically(marker, DamagedMarkerText(now, expected, actual));
  });
}

// Copies source into the temporary file partial, and makes sure the disk gives back what was
// read: every byte, and the same digest.
CopiedData CopyReadBack(const std::string& source, const std::string& partial, FileSystem& fs,
                        const CopyProgress& progress) {
  CopiedData copied = fs.CopyData(source, partial, kCopyChunkBytes, progress);
  const std::uint64_t written = fs.Inspect(partial).size;
  if (written != copied.bytes)
    throw ProgramFailure(
        "Copy file", {partial}, SystemError::kIo,
        std::to_string(written) + " bytes written of " + std::to_string(copied.bytes));
  if (copied.read_back_sha256 != copied.sha256)
    throw ProgramFailure("Copy file", {source, partial}, SystemError::kIo,
                         "the copy reads back from the disk otherwise than what was read");
  return copied;
}

// Copies the current database to its kept name beside it, and its journal, log and the log's
// index beside that under the same name with their endings, so that SQLite opens the kept set
// as the state it was in; the kept file's path.
std::string KeepCurrent(const std::string& database, const LocalTime& now, FileSystem& fs,
                        const CopyProgress& progress) {
  const std::string folder = ParentFolder(database);
  HeldTemporaryFile partial(JoinPath(folder, "database.vrk.before-restore"), kPartialSuffix, fs);
  CopyReadBack(database, partial.path(), fs, progress);
  std::vector<std::unique_ptr<HeldTemporaryFile>> companions;
  std::vector<const char*> suffixes;
  for (const char* suffix : kCompanionSuffixes) {
    if (fs.Kind(database + suffix) != EntryKind::kFile) continue;
    companions.push_back(std::make_unique<HeldTemporaryFile>(
        JoinPath(folder, std::string("database.vrk.before-restore") + suffix), kPartialSuffix, fs));
    CopyReadBack(database + suffix, companions.back()->path(), fs, nullptr);
    suffixes.push_back(suffix);
  }
  for (int second = 0; second < kKeptNameAttempts; ++second) {
    const std::string kept = JoinPath(folder, KeptDatabaseName(SecondsLater(now, second)));
    // The name is taken first, exclusively, so that no file of that name is ever replaced;
    // the copy then goes over the empty file this made.
    if (!fs.CreateHeldFile(kept)) continue;
    if (std::optional<Failure> failure = CatchFailure([&] {
          // The companions first: a kept database is never without them.
          for (std::size_t i = 0; i < companions.size(); ++i)
            companions[i]->RenameTo(kept + suffixes[i]);
          partial.RenameTo(kept);
        })) {
      CatchFailure([&] { fs.RemoveFile(kept); });
      throw *failure;
    }
    return kept;
  }
  throw ProgramFailure("Create file", {JoinPath(folder, KeptDatabaseName(now))},
                       SystemError::kAlreadyExists,
                       "this name and the next " + std::to_string(kKeptNameAttempts - 1) +
                           " seconds' are all taken");
}

}  // namespace

int RemoveAbandonedRestores(const std::string& database_folder, FileSystem& fs) {
  if (fs.Kind(database_folder) == EntryKind::kMissing) return 0;
  // By names in the folder opened once, so that a folder swapped for a link meanwhile leads
  // nowhere else.
  const std::unique_ptr<OpenedFolder> folder = fs.OpenFolder(database_folder);
  int removed = 0;
  for (const std::string& name : TemporaryFilesIn(*folder, kDatabaseFileName, kPartialSuffix))
    removed += folder->RemoveUnlessHeld(name);
  return removed;
}

std::string KeptDatabaseName(const LocalTime& when) {
  return kKeptNamePrefix + MonthDayYear(when) + "_" + HourMinuteSecondAmPm(when);
}

RestoreOutcome RestoreBackup(const RestorePlan& plan, FileSystem& fs, Clock& clock, ErrorLog& log,
                             const RestoreProgress& progress) {
  RestoreOutcome outcome;
  const std::string database = JoinPath(plan.database_folder, kDatabaseFileName);
  const std::string copy = JoinPath(plan.backup_folder, kDatabaseFileName);
  outcome.failure = CatchFailure([&] {
    if (plan.database_folder.empty())
      throw Failure(kProgramSource, 0, "no database folder is chosen", SystemError::kNotFound,
                    "no database folder is chosen");
    const EntryKind current = fs.Kind(database);
    if (current != EntryKind::kMissing && current != EntryKind::kFile)
      throw ProgramFailure(kOperation, {database}, SystemError::kInvalidData,
                           "it is not a regular file, so it is left for a restore by hand");
    // A missing database (the day it is lost) is no reason to refuse: there is nothing to keep.
    const bool had_database = current == EntryKind::kFile;
    if (had_database) RefuseWhileOpen(database, fs);

    if (fs.Kind(copy) != EntryKind::kFile)
      throw ProgramFailure(kOperation, {copy}, SystemError::kNotFound,
                           "the backup folder holds no database.vrk");
    // A copy found damaged is refused outright: put in place, it would replace a database that
    // may be sound with one known not to be. Whoever wants it anyway can copy it by hand.
    const CopyCheck check = CheckStateOf(plan.backup_folder, fs);
    if (check == CopyCheck::kDamaged)
      throw ProgramFailure(kOperation, {copy}, SystemError::kInvalidData,
                           "the backup is marked damaged: it no longer reads as its digest says");
    const std::optional<std::string> digest = StoredDigest(plan.backup_folder, fs);
    if (check != CopyCheck::kNoDigest && !digest)
      throw ProgramFailure(kOperation, {JoinPath(plan.backup_folder, kDigestFileName)},
                           SystemError::kInvalidData,
                           "the backup's digest file holds no digest for database.vrk");
    outcome.unchecked = !digest;
    const std::uint64_t size = fs.Inspect(copy).size;
    if (size == 0)
      throw ProgramFailure(kOperation, {copy}, SystemError::kInvalidData,
                           "the backup is empty, so it holds no database");
    const std::vector<FileDigest> backup_companions =
        digest ? StoredCompanions(plan.backup_folder, fs) : std::vector<FileDigest>{};
    // A database checked as one when it was made is checked again before it replaces anything.
    if (ProofOf(plan.backup_folder, fs).checked_as_database && backup_companions.empty() &&
        IsSqliteHeader(fs.ReadHead(copy, kSqliteHeaderBytes)))
      if (const sqlite::Api* api = sqlite::SystemLibrary())
        if (const std::optional<std::string> unsound = CheckSqliteDatabase(*api, copy)) {
          MarkDamaged(plan.backup_folder, *digest, "not a sound database: " + *unsound,
                      clock.Now(), fs);
          throw ProgramFailure(kOperation, {copy}, SystemError::kInvalidData,
                               "the backup does not pass SQLite's check: " + *unsound);
        }

    // What is left there is no one's; a failure to remove it is no reason to refuse.
    CatchFailure([&] { RemoveAbandonedRestores(plan.database_folder, fs); });
    const std::uint64_t current_size = had_database ? fs.Inspect(database).size : 0;
    const Share share(progress, 2 * size + 2 * current_size);

    // The backup comes in first and is proven by what was read of it: a backup that does not
    // read as its digest is refused before the current database is copied aside, so that a
    // refusal leaves no database-sized file behind.
    HeldTemporaryFile incoming(database, kPartialSuffix, fs);
    const CopiedData copied = CopyReadBack(copy, incoming.path(), fs, share.From(0));
    if (digest && copied.sha256 != *digest) {
      // Proven bad now: marked, so that the list shows it and no later restore takes it.
      MarkDamaged(plan.backup_folder, *digest, copied.sha256, clock.Now(), fs);
      throw ProgramFailure(kOperation, {copy}, SystemError::kInvalidData,
                           "the backup does not read as its digest says");
    }
    // The journal or log the backup was made with comes back with it.
    std::vector<std::pair<std::unique_ptr<HeldTemporaryFile>, std::string>> incoming_companions;
    for (const FileDigest& companion : backup_companions) {
      const std::string into = JoinPath(plan.database_folder, companion.name);
      auto partial = std::make_unique<HeldTemporaryFile>(into, kPartialSuffix, fs);
      const CopiedData got =
          CopyReadBack(JoinPath(plan.backup_folder, companion.name), partial->path(), fs, nullptr);
      if (got.sha256 != companion.sha256) {
        MarkDamaged(plan.backup_folder, companion.sha256, got.sha256, clock.Now(), fs);
        throw ProgramFailure(kOperation, {JoinPath(plan.backup_folder, companion.name)},
                             SystemError::kInvalidData, "the backup does not read as its digest says");
      }
      incoming_companions.emplace_back(std::move(partial), into);
    }
    // Proven: now the current database is kept. What it is kept from tells a later write.
    const FileInfo kept_state = had_database ? fs.Inspect(database) : FileInfo{};
    if (had_database)
      outcome.kept_as = KeepCurrent(database, clock.Now(), fs, share.From(2 * size));
    // Whatever took the database meanwhile, or made one where there was none, is never replaced
    // unkept.
    if (fs.Kind(database) == EntryKind::kMissing) {
      if (had_database)
        throw ProgramFailure(kOperation, {database}, SystemError::kBusy,
                             "\"" + database + "\" was removed while the backup was copied");
    } else if (!had_database) {
      throw ProgramFailure(kOperation, {database}, SystemError::kBusy,
                           "\"" + database + "\" was made while the backup was copied");
    } else {
      RefuseWhileOpen(database, fs);
      // A program that opened, wrote and closed it meanwhile left data the kept copy lacks.
      if (fs.Inspect(database) != kept_state)
        throw ProgramFailure(kOperation, {database}, SystemError::kBusy,
                             "\"" + database + "\" was changed while the backup was copied");
    }
    // The current database's journal, log and index are kept with it; beside the restored file
    // SQLite would apply them to it.
    for (const char* suffix : kCompanionSuffixes)
      if (fs.Kind(database + suffix) != EntryKind::kMissing) fs.RemoveFile(database + suffix);
    for (auto& [partial, into] : incoming_companions) partial->RenameTo(into);
    incoming.RenameTo(database);
  });

  const LocalTime now = clock.Now();
  const std::string when = RegionalDate(now) + " " + RegionalTime(now);
  if (outcome.failure) {
    log.AddToErrorLogs("Restore Failed! - Date & Time: " + when +
                       " - Restore From:" + plan.backup_folder + " - Restore To:" + database);
    log.AddToErrorLogs(ErrorReport(*outcome.failure, plan.form, now));
  } else {
    log.AddToErrorLogs("Database restored - Date & Time: " + when +
                       " - Restore From:" + plan.backup_folder + " - Kept As:" +
                       (outcome.kept_as.empty()
                            ? "nothing, there was no " + std::string(kDatabaseFileName)
                            : outcome.kept_as) +
                       (outcome.unchecked ? " - Not checked: the backup has no digest file" : ""));
  }
  outcome.log_entry_lost = log.LastEntryLost();
  return outcome;
}
