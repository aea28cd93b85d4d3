#include "backup/backup_engine.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "backup/backup_folder_name.h"
#include "backup/backup_list.h"
#include "backup/clean_all_path.h"
#include "backup/copy_digest.h"
#include "backup/live_folders.h"
#include "backup/mod_file_copy.h"
#include "backup/restore.h"
#include "backup/sqlite_copy.h"
#include "platform/mount_points.h"
#include "platform/path.h"
#include "platform/temporary_name.h"

namespace {

// Runs an action when the scope ends, however it ends.
class OnExit {
 public:
  explicit OnExit(std::function<void()> action) : action_(std::move(action)) {}
  ~OnExit() { action_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  std::function<void()> action_;
};

LocalDays Today(const LocalTime& now) {
  return DaysFromCivil(now.year, now.month, now.day);
}

// The root's entries that the cleanup looks at: its subfolders and links.
std::vector<DirEntry> ListSubfolders(const std::string& root, FileSystem& fs) {
  std::vector<DirEntry> subfolders;
  for (DirEntry& entry : fs.List(root)) {
    if (entry.kind == EntryKind::kFolder || entry.kind == EntryKind::kLink)
      subfolders.push_back(std::move(entry));
  }
  return subfolders;
}

// Whether the folder named for stamp may be taken for the newest complete copy: a backup
// folder (never a link named like one) of this user's, dated no later than now, that holds a
// regular file "database.vrk" not found damaged. No run of this clock made a folder dated after
// now, so it never outranks a real copy; a damaged copy is kept for what may be saved of it,
// but restores nothing sound; nor one whose digest file holds no digest, which no restore
// takes; one that another user put in a root both can write holds whatever they chose, its
// digest included.
bool HoldsCompleteCopy(const std::string& folder, EntryKind kind, const BackupStamp& stamp,
                       const LocalTime& now, FileSystem& fs) {
  if (kind != EntryKind::kFolder || DatedInTheFuture(stamp, now)) return false;
  if (fs.Kind(JoinPath(folder, kDatabaseFileName)) != EntryKind::kFile) return false;
  if (!OwnedBackupFolder(folder, fs)) return false;
  return CountsAsComplete(CheckStateOf(folder, fs));
}

// The files a run or a check writes into a backup folder through WriteFileAtomically, whose
// temporary files a killed program leaves there.
const std::vector<std::string> kWrittenInBackupFolders = {kDigestFileName, kCheckedMarkerName,
                                                          kInUseMarkerName, kReadAgainMarkerName,
                                                          kDamagedMarkerName};

// Removes the digest in the opened folder of a copy that never took its name: without its copy
// it is no backup. Only for a folder no run holds. Failures pass on.
void RemoveDigestWithoutCopy(OpenedFolder& folder) {
  if (folder.Kind(kDatabaseFileName) == EntryKind::kMissing &&
      folder.Kind(kDigestFileName) == EntryKind::kFile)
    folder.RemoveFile(kDigestFileName);
}

// Removes what lies in the opened folder of a run that ended without its copy: its partial
// copies (own_run: all of them, as that run's own; otherwise those no run holds), the digest of
// the copy that never took its name, and the folder itself from parent when nothing else is in
// it. folder is let go of first: no handle of this process stays on what is removed. Failures
// pass on.
void RemoveLeftoversOfRun(OpenedFolder& parent, std::shared_ptr<OpenedFolder> folder,
                          bool own_run) {
  const std::string name = BaseName(folder->path());
  int removed = 0;
  for (const std::string& partial : PartialCopiesIn(*folder)) {
    if (own_run) {
      folder->RemoveFile(partial);
      ++removed;
    } else {
      removed += folder->RemoveUnlessHeld(partial);
    }
  }
  if (!own_run && removed == 0) return;
  RemoveDigestWithoutCopy(*folder);
  const bool empty = folder->List().empty();
  folder.reset();
  if (empty) parent.RemoveEmptyFolder(name);
}

// Removes the entry name of folder if there is one; a failure is left for whoever looks next.
void RemoveIfThere(OpenedFolder& folder, const std::string& name) {
  CatchFailure([&] {
    if (folder.Kind(name) != EntryKind::kMissing) folder.RemoveFile(name);
  });
}

int PercentOf(std::uint64_t done, std::uint64_t total) {
  // 100 % is the end, which the outcome tells.
  return total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(99, done * 100 / total));
}

// A folder or link named like a backup but whose name carries no date the program wrote.
bool IsUndatedBackupName(const std::string& name) {
  static constexpr char kPrefix[] = "AutoBackup_";
  return name.rfind(kPrefix, 0) == 0 && !ParseBackupFolderName(name);
}

// Opens the subfolder name of the opened root to work in it; nothing when a link, or anything
// but a folder, stands there now: what another user put in a backup folder's place is no
// backup folder.
std::unique_ptr<OpenedFolder> OpenBackupFolder(OpenedFolder& root, const std::string& name) {
  std::unique_ptr<OpenedFolder> folder;
  std::optional<Failure> refused = CatchFailure([&] { folder = root.OpenFolder(name); });
  if (!refused) return folder;
  if (root.Kind(name) != EntryKind::kFolder) return nullptr;
  throw *refused;
}

// Deletes one expired folder of the opened root, or the link that stands in its place, by its
// name there; a folder that holds the live database, or comes to while it is emptied, is
// refused with a failure that says so.
void DeleteExpired(OpenedFolder& root, const std::string& name, const LiveFolders& live,
                   const std::string& database_folder) {
  root.MakeDeletable(name);
  std::unique_ptr<OpenedFolder> folder = OpenBackupFolder(root, name);
  if (!folder) {
    // A link named like a backup goes as a link; whatever it points to stays.
    if (root.Kind(name) != EntryKind::kMissing) root.RemoveFile(name);
    return;
  }
  if (!folder->Hold(false))
    throw KeptFolder(folder->path(), "another run is writing a copy into it");
  // A user who restored by pointing the program at an old backup works in it now.
  if (live.Within(*folder))
    throw KeptFolder(folder->path(),
                     "it holds the database that is backed up (" + database_folder + ")");
  CleanAllPath(*folder, live);
  folder.reset();  // closed, and its hold let go, before it goes
  root.RemoveEmptyFolder(name);
}

void Tell(const RunProgress& progress, int percent) {
  if (progress) progress(percent);
}

// Tonight's folder is named after the run's second, or the next one where another run of the
// same second has that name: never later, since a name ahead of the clock tells a time that
// has not come (near midnight, the next day's date). With both taken, the run waits for the
// clock's next second and tries from there, this many times.
constexpr int kFolderNameWaits = 3;
// How often the clock is looked at while waiting for its next second, and for how long at most:
// a clock set back is not waited for.
constexpr std::chrono::milliseconds kClockPoll{100};
constexpr int kClockPolls = 30;

bool SameDate(const LocalTime& a, const LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace

BackupEngine::BackupEngine(FileSystem& fs, Clock& clock, const ProgramFiles& files)
    : fs_(fs),
      clock_(clock),
      default_root_(files.default_backup_root()),
      files_folder_(files.folder()),
      log_(fs, files) {}

void BackupEngine::Report(const Failure& failure, const FormIdentity& form) {
  log_.AddToErrorLogs(ErrorReport(failure, form, clock_.Now()));
}

std::optional<BackupStamp> NewestCompleteBackup(const std::string& root, const LocalTime& now,
                                                FileSystem& fs) {
  std::optional<BackupStamp> newest;
  for (const DirEntry& entry : fs.List(root)) {
    std::optional<BackupStamp> stamp = ParseBackupFolderName(entry.name);
    if (!stamp || (newest && !IsNewer(*stamp, *newest))) continue;
    bool complete = false;
    // A folder this process may not look into holds no copy it could restore.
    CatchFailure([&] {
      complete = HoldsCompleteCopy(JoinPath(root, entry.name), entry.kind, *stamp, now, fs);
    });
    if (complete) newest = stamp;
  }
  return newest;
}

RunOutcome BackupEngine::AutoBackup(const RunPlan& plan, const RunProgress& progress) {
  RunOutcome result;
  // The cleanup reports its own failures; the copy goes on whatever it did.
  result.cleanup_failures = CleanAutoBackups(plan, progress);
  // A failed copy is logged as such; only what nothing expects (no memory left) is reported.
  Target target;
  // A folder of this run's own that holds nothing is no backup, also when the run is ended in
  // the middle of the copy; one another run made is never touched.
  bool copied = false;
  OnExit remove_empty_folder([&] {
    {
      std::lock_guard<std::mutex> lock(unfinished_mutex_);
      unfinished_folder_.clear();
      unfinished_root_.reset();
      unfinished_held_.reset();
    }
    // The digest is written before the copy takes its name; without the copy it is nothing.
    // All of it goes by names in the folder this run holds, never by a path again.
    if (target.made_folder && !copied && target.held_folder) {
      std::shared_ptr<OpenedFolder> folder = std::move(target.held_folder);
      for (const char* name : {kDigestFileName, kInUseMarkerName, kCheckedMarkerName})
        RemoveIfThere(*folder, name);
      for (const char* suffix : kCopiedCompanionSuffixes)
        RemoveIfThere(*folder, std::string(kDatabaseFileName) + suffix);
      CatchFailure([&] { RemoveLeftoversOfRun(*target.opened_root, std::move(folder), true); });
    } else if (target.made_folder && !copied) {
      // Made, but never held: nothing of this run's can be in it, and it goes while empty.
      CatchFailure([&] {
        std::unique_ptr<OpenedFolder> root = fs_.OpenFolder(target.root);
        std::unique_ptr<OpenedFolder> folder = OpenBackupFolder(*root, target.folder_name);
        if (!folder || !folder->List().empty()) return;
        folder.reset();
        root->RemoveEmptyFolder(target.folder_name);
      });
    }
    target.opened_root.reset();
  });
  std::optional<Failure> unexpected = CatchFailure([&] {
    target = PlanTarget(plan);
    CopyOutcome outcome = MakeCopy(target, plan, progress);
    if (outcome.failure) outcome.failure = ByFolderPath(target, *outcome.failure);
    if (outcome.warning) outcome.warning = ByFolderPath(target, *outcome.warning);
    copied = !outcome.failure;
    target.bytes = outcome.bytes;
    result.failure = outcome.failure;
    result.warning = outcome.warning;
    if (outcome.failure) {
      LogFailedCopy(target, *outcome.failure, plan.form);
    } else if (outcome.warning) {
      // The copy stands, but whoever restores it must know it may not be consistent.
      Report(*outcome.warning, plan.form);
    }
  });
  if (unexpected) {
    unexpected = ByFolderPath(target, *unexpected);
    Report(*unexpected, plan.form);
    // A copy made before something failed still stands; otherwise this is why there is none.
    if (!copied) result.failure = unexpected;
  }
  if (copied) {
    result.folder_name = target.folder_name;
    result.bytes = target.bytes;
  }
  result.drive_missing = !copied && target.drive_missing;
  result.log_entry_lost = log_.LastEntryLost();
  result.ended = clock_.Now();
  return result;
}

BackupEngine::Target BackupEngine::PlanTarget(const RunPlan& plan) {
  Target target;
  target.database_folder = plan.database_folder;
  target.source = JoinPath(target.database_folder, kDatabaseFileName);
  LocalTime date = clock_.Now();
  LocalTime time = clock_.Now();
  target.when = {date.year, date.month, date.day, time.hour, time.minute, time.second};
  target.root = plan.root;
  target.folder =
      JoinPath(target.root, BackupFolderName(target.when, target.when)) + PathSeparator();
  return target;
}

CopyOutcome BackupEngine::MakeCopy(Target& target, const RunPlan& plan,
                                   const RunProgress& progress) {
  // Without both folders there is nothing to copy and no sensible place to put it: no folder
  // at the top of the file system.
  if (target.root.empty())
    return {Failure(kProgramSource, 0, "no backup folder is chosen", SystemError::kNotFound,
                    "no backup folder is chosen"),
            {}};
  if (target.database_folder.empty())
    return {Failure(kProgramSource, 0, "no database folder is chosen", SystemError::kNotFound,
                    "no database folder is chosen"),
            {}};
  // Without its folder the copy could only fail, and would hide why.
  if (auto failure = CatchFailure([&] {
        MakeRoot(target, plan);
        MakeTonightsFolder(target);
        HoldTonightsFolder(target);
        CheckTonightsFolder(target);
      }))
    return {failure, {}};
  Tell(progress, 0);
  // A database whose format the program knows is copied through that format's own backup.
  if (std::optional<CopyOutcome> through = CopyThroughSqlite(target, plan.form, progress))
    return *through;
  return CopyAsFile(target, progress);
}

std::optional<CopyOutcome> BackupEngine::CopyThroughSqlite(Target& target,
                                                           const FormIdentity& form,
                                                           const RunProgress& progress) {
  std::string head;
  // A database that cannot be read is for the copy as a file to report.
  if (CatchFailure([&] { head = fs_.ReadHead(target.source, kSqliteHeaderBytes); }) ||
      !IsSqliteHeader(head))
    return std::nullopt;
  std::string missing;
  const sqlite::Api* api = sqlite::SystemLibrary(&missing);
  if (!api) {
    if (!told_no_sqlite_) {
      told_no_sqlite_ = true;
      Report(ProgramFailure("Back up database", {target.source}, SystemError::kNotFound,
                            missing, "the database is copied as a file, with its journal or log"),
             form);
    }
    return std::nullopt;
  }
  const std::string destination = target.write_to + kDatabaseFileName;
  std::optional<SqliteBackup> backed_up;
  CopyOutcome outcome;
  std::optional<Failure> failure = CatchFailure([&] {
    // SQLite writes the consistent copy into a temporary file of the run's own folder; the
    // verified copy then proves it onto the disk under its name.
    HeldTemporaryFile staging(destination, kPartialSuffix, fs_);
    backed_up = BackupSqliteDatabase(*api, target.source, staging.path(), fs_, clock_,
                                     [&](std::uint64_t done, std::uint64_t total) {
                                       Tell(progress, PercentOf(done, 3 * total));
                                     });
    if (*backed_up != SqliteBackup::kCopied) return;
    outcome = CopySingleFile(
        staging.path(), destination, 0, fs_, clock_,
        [&](std::uint64_t done, std::uint64_t total) {
          Tell(progress, 33 + PercentOf(done, total) * 2 / 3);
        },
        CopyRetry{}, [&](const ProvenCopy& copy) {
          // What lies on the disk must open as a sound database, or it is no backup.
          if (std::optional<std::string> unsound = CheckSqliteDatabase(*api, copy.partial))
            throw ProgramFailure("Check database", {target.source}, SystemError::kInvalidData,
                                 "the copy does not pass SQLite's check: " + *unsound,
                                 "it is not kept; the earlier backups stay");
          CheckTonightsFolder(target);
          fs_.WriteFileAtomically(target.write_to + kDigestFileName, DigestFileText(copy.sha256));
          fs_.WriteFileAtomically(target.write_to + kCheckedMarkerName,
                                  CheckedMarkerText(clock_.Now()));
          CheckTonightsFolder(target);
        });
  });
  if (failure) return CopyOutcome{failure, {}};
  if (*backed_up == SqliteBackup::kCopied) return outcome;
  // What no read-only connection can read without changing it is copied as files, together.
  Report(ProgramFailure("Back up database", {target.source}, SystemError::kBusy,
                        *backed_up == SqliteBackup::kHotJournal
                            ? "a change to the database was interrupted (its journal is hot)"
                            : "its write-ahead log lies beside it without its index",
                        "the database is copied as a file together with its journal or log"),
         form);
  return std::nullopt;
}

CopyOutcome BackupEngine::CopyAsFile(Target& target, const RunProgress& progress) {
  // A database another program holds open may be in the middle of a change even when its bytes
  // stay the same while they are copied.
  bool in_use = OpenElsewhere(target.source);
  // A clone of the database made in one step holds it as it was at one moment, whatever
  // another program writes meanwhile; the copy is read from it, and it goes once the copy is
  // done, however that ends. Where none can be made (a file system without clones, a database
  // folder this process may not write to, any failure), the copy reads the database itself and
  // tries again while it changes.
  std::unique_ptr<HeldTemporaryFile> snapshot;
  CatchFailure([&] {
    auto clone = std::make_unique<HeldTemporaryFile>(target.source, kSnapshotSuffix, fs_);
    if (fs_.CloneInto(target.source, clone->path())) snapshot = std::move(clone);
  });
  // An end of the program that the copy does not wait for removes the clone too.
  OnExit forget_snapshot([&] {
    std::lock_guard<std::mutex> lock(unfinished_mutex_);
    unfinished_snapshot_.clear();
  });
  if (snapshot) {
    std::lock_guard<std::mutex> lock(unfinished_mutex_);
    unfinished_snapshot_ = snapshot->path();
  }
  std::optional<Failure> warning;
  CopyOutcome outcome = CopySingleFile(
      snapshot ? snapshot->path() : target.source, target.write_to + kDatabaseFileName, 0, fs_,
      clock_,
      [&progress](std::uint64_t done, std::uint64_t total) {
        Tell(progress, PercentOf(done, total));
      },
      CopyRetry{},
      // A folder that holds "database.vrk" always holds its digest too, and its companions.
      [&](const ProvenCopy& copy) {
        CheckTonightsFolder(target);
        const std::vector<FileDigest> companions = CopyCompanions(target);
        in_use = in_use || OpenElsewhere(target.source);
        if (copy.warning) {
          warning = copy.warning;
        } else if (in_use) {
          warning = ProgramFailure(
              "Copy file", {JoinPath(target.root, target.folder_name)}, SystemError::kBusy,
              std::string(kDatabaseFileName) +
                  " was open in another program while it was copied, so the copy may be from "
                  "the middle of a change",
              "the copy is kept, but it is not known to be consistent");
        }
        if (warning)
          fs_.WriteFileAtomically(target.write_to + kInUseMarkerName, warning->description + "\n");
        fs_.WriteFileAtomically(target.write_to + kDigestFileName,
                                DigestFileText(copy.sha256, companions));
        CheckTonightsFolder(target);
      });
  if (!outcome.failure) outcome.warning = warning;
  return outcome;
}

std::vector<FileDigest> BackupEngine::CopyCompanions(const Target& target) {
  std::vector<FileDigest> companions;
  for (const char* suffix : kCopiedCompanionSuffixes) {
    const std::string name = std::string(kDatabaseFileName) + suffix;
    const std::string from = target.source + suffix;
    std::optional<FileInfo> info;
    // An empty or missing journal or log holds nothing the database needs.
    CatchFailure([&] {
      if (fs_.Kind(from) == EntryKind::kFile) info = fs_.Inspect(from);
    });
    if (!info || info->size == 0) continue;
    CopyOutcome copied = CopySingleFile(from, target.write_to + name, 0, fs_, clock_, nullptr);
    if (copied.failure) throw *copied.failure;
    companions.push_back({name, copied.sha256});
  }
  return companions;
}

bool BackupEngine::OpenElsewhere(const std::string& path) {
  bool open = false;
  // Where it cannot be told, the copy is not flagged for it: the compare of before and after
  // still is.
  CatchFailure([&] { open = fs_.OpenElsewhere(path); });
  return open;
}

std::optional<Failure> BackupEngine::MissingDrive(const RunPlan& plan) {
  const std::string& root = plan.root;
  // A drive that is not connected leaves its mount point, or a folder above it, on another
  // volume: backups made there would land on the system disk, where nobody looks for them.
  const std::string volume = BackupVolumeFor(plan.backup_volume, root);
  if (!volume.empty() && VolumeOf(root) != volume)
    return ProgramFailure("Create folder", {root}, SystemError::kNotFound,
                          "the backup drive for \"" + root + "\" is not connected");
  // A root is made again only where its parent exists and no drive is mounted there.
  if (fs_.Kind(root) != EntryKind::kMissing) return std::nullopt;
  const std::string parent = ParentFolder(root);
  if (parent.empty() || fs_.Kind(parent) != EntryKind::kFolder || IsRemovableMountPoint(root))
    return ProgramFailure("Create folder", {root}, SystemError::kNotFound,
                          "the backup folder \"" + root + "\" does not exist",
                          "is its drive connected?");
  return std::nullopt;
}

bool BackupEngine::BackupDriveConnected(const RunPlan& plan) {
  std::optional<Failure> missing;
  // A root that cannot be looked at is for a run to try and report.
  CatchFailure([&] { missing = MissingDrive(plan); });
  return !missing;
}

void BackupEngine::MakeRoot(Target& target, const RunPlan& plan) {
  if (std::optional<Failure> missing = MissingDrive(plan)) {
    target.drive_missing = true;
    throw *missing;
  }
  EntryKind kind = fs_.Kind(target.root);
  if (kind == EntryKind::kFolder || kind == EntryKind::kLink) return;
  // Something else has the root's name: no drive to connect, and nothing to make.
  if (kind == EntryKind::kFile)
    throw ProgramFailure("Create folder", {target.root}, SystemError::kAlreadyExists,
                         "the backup folder \"" + target.root + "\" is a file, not a folder");
  if (kind != EntryKind::kMissing)
    throw ProgramFailure("Create folder", {target.root}, SystemError::kAlreadyExists,
                         "the backup folder \"" + target.root + "\" is not a folder");
  fs_.MakeFolder(target.root);
}

void BackupEngine::MakeTonightsFolder(Target& target) {
  LocalTime from = target.when;
  for (int wait = 0;; ++wait) {
    for (LocalSeconds ahead : {0, 1}) {
      const LocalTime when = SecondsLater(from, ahead);
      if (!SameDate(when, from)) break;
      std::string folder = JoinPath(target.root, BackupFolderName(when, when));
      if (fs_.MakeFolder(folder)) {
        target.when = when;
        target.folder = folder + PathSeparator();
        target.folder_name = BackupFolderName(when, when);
        target.made_folder = true;
        std::lock_guard<std::mutex> lock(unfinished_mutex_);
        unfinished_folder_ = target.folder;
        return;
      }
    }
    if (wait == kFolderNameWaits || !WaitForSecondAfter(from)) break;
    from = clock_.Now();
  }
  const std::string waits = std::to_string(kFolderNameWaits);
  throw ProgramFailure("Create folder", {target.folder}, SystemError::kAlreadyExists,
                       "the backup folder names of this second and the next are taken, also "
                       "after waiting " + waits + " times for the clock");
}

bool BackupEngine::WaitForSecondAfter(const LocalTime& t) {
  const LocalSeconds after = ToLocalSeconds(t);
  for (int poll = 0; poll < kClockPolls; ++poll) {
    if (ToLocalSeconds(clock_.Now()) > after) return true;
    clock_.SleepFor(kClockPoll);
  }
  return ToLocalSeconds(clock_.Now()) > after;
}

void BackupEngine::HoldTonightsFolder(Target& target) {
  std::shared_ptr<OpenedFolder> root = fs_.OpenFolder(target.root);
  std::shared_ptr<OpenedFolder> folder = root->OpenFolder(target.folder_name);
  // Waits only while another program's cleanup looks into the new folder, empty yet.
  folder->Hold(true);
  target.write_to = folder->ReachingPath() + PathSeparator();
  target.opened_root = root;
  target.held_folder = folder;
  std::lock_guard<std::mutex> lock(unfinished_mutex_);
  unfinished_root_ = std::move(root);
  unfinished_held_ = std::move(folder);
}

void BackupEngine::CheckTonightsFolder(const Target& target) {
  // The copy, its digest and its markers go into the folder this run holds, whatever its name
  // comes to name. Another user who can write the root may still move that folder away and put
  // a link or another folder under its name: the copy is then no backup under the name the
  // run tells, and the run fails rather than say "Backup made" of what that name now holds.
  if (fs_.Kind(JoinPath(target.root, target.folder_name)) != EntryKind::kFolder ||
      fs_.Identity(target.folder) != target.held_folder->Identity())
    throw ProgramFailure("Copy file", {JoinPath(target.root, target.folder_name)},
                         SystemError::kAccessDenied,
                         "the backup folder was replaced by another entry while the copy was made",
                         "nothing more is written through its name");
}

Failure BackupEngine::ByFolderPath(const Target& target, Failure failure) {
  if (target.write_to.empty() || target.write_to == target.folder) return failure;
  // Without the trailing separators too: a failure may name the folder itself.
  const std::string through = target.write_to.substr(0, target.write_to.size() - 1);
  const std::string named = target.folder.substr(0, target.folder.size() - 1);
  auto replace = [&](std::string& text) {
    for (std::size_t at = text.find(through); at != std::string::npos;
         at = text.find(through, at + named.size()))
      text.replace(at, through.size(), named);
  };
  replace(failure.description);
  replace(failure.reason);
  for (std::string& path : failure.paths) replace(path);
  // The message an exception gives is its description's, made when it was raised.
  return Failure(failure.source, failure.number, failure.description, failure.kind,
                 failure.reason, failure.os_text, failure.paths);
}

void BackupEngine::LogFailedCopy(const Target& target, const Failure& failure,
                                 const FormIdentity& form) {
  // The line keeps the form older versions wrote, ending with the target folder, for those
  // who read the log by its lines; why it failed follows as an error report.
  LocalTime now = clock_.Now();
  log_.AddToErrorLogs("Auto Backup Failed! - Date & Time: " + RegionalDate(now) + " " +
                      RegionalTime(now) + " - Save From:" + target.source +
                      " - Save To:" + target.folder);
  Report(failure, form);
}

void BackupEngine::LogBackupAfterDriveReturned(const RunOutcome& outcome, const std::string& root) {
  log_.AddToErrorLogs("Backup made after the drive was connected - Date & Time: " +
                      RegionalDate(outcome.ended) + " " + RegionalTime(outcome.ended) +
                      " - Save To:" + JoinPath(root, outcome.folder_name) + PathSeparator());
}

void BackupEngine::RemoveUnfinishedRun(std::chrono::milliseconds at_most) {
  std::shared_ptr<OpenedFolder> root;
  std::shared_ptr<OpenedFolder> folder;
  std::string snapshot;
  {
    std::lock_guard<std::mutex> lock(unfinished_mutex_);
    root = unfinished_root_;
    folder = unfinished_held_;
    snapshot = unfinished_snapshot_;
  }
  if (!folder) return;
  // The folder is the run's own, made exclusively and held: every temporary copy in it is the
  // run's. A finished copy stays, and its folder with it.
  struct Removal {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  auto removal = std::make_shared<Removal>();
  FileSystem& fs = fs_;
  auto remove = [removal, root, folder, snapshot, &fs]() mutable {
    try {
      RemoveLeftoversOfRun(*root, std::move(folder), true);
    } catch (...) {
      // What stays is no backup: the next run's cleanup takes the temporary copy.
    }
    // The clone beside the database, maybe on another drive, goes after the backup drive's
    // files, by its name in its folder; one left goes with the next cleanup.
    if (!snapshot.empty())
      CatchFailure(
          [&] { RemoveIfThere(*fs.OpenFolder(ParentFolder(snapshot)), BaseName(snapshot)); });
    std::lock_guard<std::mutex> lock(removal->mutex);
    removal->done = true;
    removal->ended.notify_all();
  };
  // On a thread of its own, left behind if the disk does not answer in time: the program ends
  // right after, and that ends the thread too.
  try {
    std::thread(remove).detach();
  } catch (const std::system_error&) {
    return;
  }
  std::unique_lock<std::mutex> lock(removal->mutex);
  removal->ended.wait_for(lock, at_most, [&] { return removal->done; });
}

BackupEngine::Examined BackupEngine::Examine(const std::string& folder, EntryKind kind,
                                             const BackupStamp& stamp, const LocalTime& now,
                                             const FormIdentity& form) {
  Examined examined;
  if (std::optional<Failure> closed = CatchFailure(
          [&] { examined.complete = HoldsCompleteCopy(folder, kind, stamp, now, fs_); })) {
    // A folder this process may not look into is neither deleted nor taken for a good copy;
    // the others are cleaned as usual.
    Report(WithDetail(*closed, "the folder \"" + folder + "\" is kept"), form);
    examined.readable = false;
  }
  return examined;
}

void BackupEngine::ReportUndated(const std::string& folder, const FormIdentity& form) {
  if (!reported_undated_.insert(folder).second) return;
  Report(ProgramFailure("Read folder date", {folder}, SystemError::kInvalidData,
                        "the name carries no date of the form mm-dd-yyyy_hh-mm-ss-AM",
                        "the folder is kept and never deleted"),
         form);
}

std::vector<Failure> BackupEngine::CleanAutoBackups(const RunPlan& plan,
                                                    const RunProgress& progress) {
  const FormIdentity& form = plan.form;
  // What kept a folder or a file from going is logged, and told to the run too.
  std::vector<Failure> kept;
  auto tell = [&](const Failure& why) {
    Report(why, form);
    kept.push_back(why);
  };
  std::optional<Failure> failure = CatchFailure([&] {
    std::string root = plan.root;
    if (root.empty()) {
      // Without a chosen root only the program's own default root can hold backups, if it
      // exists.
      root = default_root_ + PathSeparator();
      if (fs_.Kind(root) == EntryKind::kMissing) return;
    }
    const std::vector<DirEntry> subfolders = ListSubfolders(root, fs_);
    const LocalDays today = Today(clock_.Now());

    struct Backup {
      const DirEntry* entry;
      BackupStamp stamp;
      bool readable = true;  // false once looking into it or deleting it failed, and said so
    };
    std::vector<Backup> backups;
    for (const DirEntry& entry : subfolders) {
      if (std::optional<BackupStamp> stamp = ParseBackupFolderName(entry.name))
        backups.push_back({&entry, *stamp});
      else if (IsUndatedBackupName(entry.name))
        ReportUndated(JoinPath(root, entry.name), form);
    }
    // The newest folder that holds a complete copy survives whatever its age, so that copies
    // failing night after night never cost the last good one.
    std::vector<Backup*> newest_first;
    for (Backup& backup : backups) newest_first.push_back(&backup);
    std::stable_sort(newest_first.begin(), newest_first.end(),
                     [](const Backup* a, const Backup* b) { return IsNewer(a->stamp, b->stamp); });
    const Backup* newest_complete = nullptr;
    const LocalTime now = clock_.Now();
    for (Backup* backup : newest_first) {
      Examined examined = Examine(JoinPath(root, backup->entry->name), backup->entry->kind,
                                  backup->stamp, now, form);
      backup->readable = examined.readable;
      if (examined.complete) {
        newest_complete = backup;
        break;
      }
    }

    // Deletion follows the order the folder list gave.
    std::vector<Backup*> expired;
    for (Backup& backup : backups) {
      if (&backup != newest_complete && backup.readable &&
          today - backup.stamp.day >= kRetentionDays)
        expired.push_back(&backup);
    }
    // What is live is looked up only when something is to go. Identities are taken through
    // the spelling the file system lists, which is stable also where inode numbers follow the
    // spelling used.
    const LiveFolders live =
        expired.empty() ? LiveFolders() : LiveFolders::Of(plan.database_folder, fs_);
    // Everything below works by names in the root opened here once, never by a path again.
    const std::unique_ptr<OpenedFolder> root_folder =
        fs_.OpenFolder(expired.empty() ? root : ListedSpelling(root, fs_));
    for (Backup* expired_backup : expired) {
      Backup& backup = *expired_backup;
      // One folder that cannot be deleted (a locked or protected file) must not stop the
      // retention of all the others, or the disk fills up.
      std::optional<Failure> stuck = CatchFailure(
          [&] { DeleteExpired(*root_folder, backup.entry->name, live, plan.database_folder); });
      Tell(progress, 0);
      if (stuck) {
        tell(*stuck);
        backup.readable = false;  // told once a night is enough
      }
    }
    // Temporary copies left by a program closed or killed mid-copy, or by a run whose drive
    // stopped answering. A folder a run holds is that run's, where its copy is being made: none
    // of it is touched. A run's folder that held nothing else is no backup either: runs make
    // their folders for themselves alone.
    for (const Backup& backup : backups) {
      if (backup.entry->kind != EntryKind::kFolder || !backup.readable) continue;
      if (auto leftover = CatchFailure([&] {
            std::unique_ptr<OpenedFolder> folder =
                OpenBackupFolder(*root_folder, backup.entry->name);
            if (!folder || !folder->Hold(false)) return;
            RemoveAbandonedTemporaries(*folder, kWrittenInBackupFolders);
            RemoveLeftoversOfRun(*root_folder, std::move(folder), false);
          }))
        tell(*leftover);
    }
  });
  // A root that is not there (its drive away, or not made yet) is reported, but kept nothing
  // from going: the run that makes it is no cleanup refused.
  if (failure && failure->kind == SystemError::kNotFound)
    Report(*failure, form);
  else if (failure)
    tell(*failure);
  // Clones of the database left by a program killed mid-copy; that of a copy running now is
  // held, and stays.
  if (!plan.database_folder.empty())
    if (auto leftover = CatchFailure([&] { RemoveAbandonedSnapshots(plan.database_folder, fs_); }))
      tell(*leftover);
  // The temporary files of a restore whose program was ended mid-copy, each up to the
  // database's size; those of a restore running now are held, and stay.
  if (!plan.database_folder.empty())
    if (auto leftover = CatchFailure([&] { RemoveAbandonedRestores(plan.database_folder, fs_); }))
      tell(*leftover);
  // The temporary file of a settings write whose program was killed.
  if (auto leftover = CatchFailure([&] {
        if (fs_.Kind(files_folder_) != EntryKind::kMissing)
          RemoveAbandonedTemporaries(*fs_.OpenFolder(files_folder_), {kSettingsFileName});
      }))
    tell(*leftover);
  return kept;
}

CheckOutcome BackupEngine::CheckKeptCopies(const RunPlan& plan, const std::string& made,
                                           std::optional<std::uint64_t> budget,
                                           const RunProgress& progress) {
  CheckOutcome result;
  result.checked_last = plan.checked_last;
  result.round_end = plan.check_round_end;
  if (plan.root.empty()) return result;
  std::vector<std::string> present;  // the folders of the copies under the root
  std::optional<Failure> failure = CatchFailure([&] {
    std::vector<UncheckableCopy> uncheckable;
    const std::vector<KeptCopy> copies = KeptCopiesUnder(plan.root, made, fs_, &uncheckable);
    for (const KeptCopy& copy : copies) present.push_back(JoinPath(plan.root, copy.folder_name));
    for (const UncheckableCopy& copy : uncheckable) {
      const std::string folder = JoinPath(plan.root, copy.folder_name);
      if (!reported_uncheckable_.insert(folder).second) continue;
      result.found_uncheckable.push_back(copy.folder_name);
      Report(ProgramFailure("Check backup", {JoinPath(folder, kDigestFileName)},
                            SystemError::kInvalidData,
                            "the digest file holds no digest: " + copy.problem,
                            "the copy in \"" + folder +
                                "\" cannot be checked and no longer counts as a complete backup"),
             plan.form);
    }
    if (!budget) budget = copies.empty() ? 0 : copies.back().bytes;
    const std::vector<CheckTurn> chosen =
        CopiesToCheck(copies, plan.checked_last, plan.check_round_end, *budget);
    std::uint64_t total = 0;
    for (const CheckTurn& turn : chosen) total += copies[turn.copy].bytes;
    std::uint64_t done = 0;
    std::optional<std::size_t> unread_young;  // the oldest young copy that could not be read
    for (const CheckTurn& turn : chosen) {
      const KeptCopy& copy = copies[turn.copy];
      const std::string folder = JoinPath(plan.root, copy.folder_name);
      Tell(progress, PercentOf(done, total));
      const KeptCopyRead read = CheckKeptCopy(folder, copy, plan.form, [&](std::uint64_t bytes) {
        Tell(progress, PercentOf(done + bytes, total));
      });
      done += copy.bytes;
      result.checked.push_back(copy.folder_name);
      if (read == KeptCopyRead::kDamaged) result.found_damaged.push_back(copy.folder_name);
      if (read == KeptCopyRead::kUnreadable) {
        result.found_unreadable.push_back(copy.folder_name);
        unreadable_copies_.insert(folder);
        if (turn.early && !unread_young) unread_young = turn.copy;
      } else {
        unreadable_copies_.erase(folder);
      }
      // An early read moves neither the round nor its end.
      if (turn.early) continue;
      result.checked_last = copy.folder_name;
      result.round_end = turn.round_end;
    }
    if (unread_young)
      result.round_end = RoundEndLeavingOut(copies, result.round_end, *unread_young);
    result.damaged = DamagedBackupsIn(plan.root, fs_);
  });
  if (failure) Report(*failure, plan.form);
  // A damage whose marker could not be written is told all the same.
  for (const std::string& name : result.found_damaged)
    if (std::find(result.damaged.begin(), result.damaged.end(), name) == result.damaged.end())
      result.damaged.push_back(name);
  // A copy that could not be read stays told until it reads, or is gone; oldest first.
  for (const std::string& folder : present)
    if (unreadable_copies_.count(folder)) result.unreadable.push_back(BaseName(folder));
  result.log_entry_lost = log_.LastEntryLost();
  return result;
}

BackupEngine::KeptCopyRead BackupEngine::CheckKeptCopy(const std::string& folder,
                                                       const KeptCopy& copy,
                                                       const FormIdentity& form,
                                                       const CopyProgress& progress) {
  const std::string path = JoinPath(folder, kDatabaseFileName);
  const std::string marker = JoinPath(folder, kDamagedMarkerName);
  std::string actual;
  // A copy that cannot be read now may be a drive in trouble rather than a damaged copy: it is
  // reported and told, not marked, and read again when its turn comes round.
  if (std::optional<Failure> unreadable =
          CatchFailure([&] { actual = fs_.ReadBackDigest(path, kCopyChunkBytes, progress); })) {
    Report(WithDetail(*unreadable, "the backup could not be checked"), form);
    return KeptCopyRead::kUnreadable;
  }
  // The same bytes pass SQLite's check as they passed it when the copy was made; a SQLite copy
  // that was never checked as a database (an earlier version's, or one copied as a file) is
  // checked now, once its bytes are known to be what was copied.
  std::optional<std::string> unsound;
  if (actual == copy.sha256) {
    CatchFailure([&] {
      if (ProofOf(folder, fs_).checked_as_database || !StoredCompanions(folder, fs_).empty() ||
          !IsSqliteHeader(fs_.ReadHead(path, kSqliteHeaderBytes)))
        return;
      if (const sqlite::Api* api = sqlite::SystemLibrary())
        unsound = CheckSqliteDatabase(*api, path);
    });
    if (!unsound) {
      // What reads back as its digest is the copy that was made: a marker of an earlier check
      // (a drive that gave back wrong bytes then) no longer holds.
      // By its name in the folder opened once: a link planted in the folder's place or the
      // marker's is never followed.
      if (auto stuck = CatchFailure([&] {
            const std::unique_ptr<OpenedFolder> opened = fs_.OpenFolder(folder);
            if (opened->Kind(kDamagedMarkerName) != EntryKind::kMissing)
              opened->RemoveFile(kDamagedMarkerName);
          }))
        Report(*stuck, form);
      // Told on disk, so that the early read of a young copy is not repeated.
      const std::string read_again = JoinPath(folder, kReadAgainMarkerName);
      if (auto unmarked = CatchFailure([&] {
            if (fs_.Kind(read_again) == EntryKind::kMissing)
              fs_.WriteFileAtomically(read_again, ReadAgainMarkerText(clock_.Now()));
          }))
        Report(*unmarked, form);
      return KeptCopyRead::kSound;
    }
    actual = "not a sound database: " + *unsound;
  }
  const std::string kept =
      "the folder \"" + folder + "\" is kept but no longer counts as a complete backup";
  Report(unsound ? ProgramFailure("Check backup", {path}, SystemError::kInvalidData,
                                  "the copy does not pass SQLite's check: " + *unsound, kept)
                 : ProgramFailure(
                       "Check backup", {path}, SystemError::kInvalidData,
                       "the copy reads back otherwise than its digest says: it is damaged",
                       "SHA-256 " + copy.sha256 + " expected, " + actual + " read back; " + kept),
         form);
  // The first finding stays: when it was found, and what it read back as then.
  if (std::optional<Failure> unmarked = CatchFailure([&] {
        if (fs_.Kind(marker) == EntryKind::kMissing)
          fs_.WriteFileAtomically(marker, DamagedMarkerText(clock_.Now(), copy.sha256, actual));
      }))
    Report(WithDetail(*unmarked, "the damaged backup \"" + folder + "\" could not be marked"),
           form);
  return KeptCopyRead::kDamaged;
}
