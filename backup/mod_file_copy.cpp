#include "backup/mod_file_copy.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string_view>

#include "backup/backup_folder_name.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

// Fresh random names to try when one is taken: a clash needs the same process id and the
// same 64 random bits, so a few tries are plenty.
constexpr int kNameAttempts = 8;

std::string RandomHex() {
  // One generator per thread: copies may run on several at once.
  thread_local std::mt19937_64 random(
      (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uint64_t bits = random();
  std::string hex(16, '0');
  for (char& digit : hex) {
    digit = "0123456789abcdef"[bits & 15];
    bits >>= 4;
  }
  return hex;
}

bool EndsWith(const std::string& name, std::string_view end) {
  return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

void Tell(const FileCopyProgress& progress, std::uint64_t copied, std::uint64_t total) {
  if (progress) progress(copied, total);
}

// One try: the data into partial, then a check that the source stayed what it was when the
// copy began, and that the copy holds every byte read.
enum class Attempt { kCopied, kSourceChanged };

Attempt CopyOnce(const std::string& source, const std::string& partial, FileSystem& fs,
                 const FileCopyProgress& progress, CopiedData& copied) {
  FileInfo before = fs.Inspect(source);
  if (before.size == 0)
    throw ProgramFailure("Copy file", {source}, SystemError::kInvalidData,
                         "the file is empty, so it holds no database");
  // The copy's progress runs through the read-back too, to twice the size.
  copied = fs.CopyData(source, partial, kCopyChunkBytes,
                       [&](std::uint64_t so_far) { Tell(progress, so_far, 2 * before.size); });
  FileInfo after = fs.Inspect(source);
  FileInfo written = fs.Inspect(partial);
  if (written.size != copied.bytes)
    throw ProgramFailure(
        "Copy file", {partial}, SystemError::kIo,
        std::to_string(written.size) + " bytes written of " + std::to_string(copied.bytes));
  return after == before && copied.bytes == before.size ? Attempt::kCopied
                                                        : Attempt::kSourceChanged;
}

// A copy counts as made only when the disk gives back what was read from the source.
void CheckReadBack(const std::string& source, const std::string& partial,
                   const CopiedData& copied) {
  if (copied.read_back_sha256 == copied.sha256) return;
  throw ProgramFailure(
      "Copy file", {source, partial}, SystemError::kIo,
      "the copy read back from the disk differs from what was read from the "
      "database",
      "SHA-256 " + copied.sha256 + " read, " + copied.read_back_sha256 + " read back");
}

// Waits out the pause between two tries, reporting no bytes copied: the next try starts over.
void PauseBetweenTries(const CopyRetry& retry, Clock& clock, const FileCopyProgress& progress) {
  const std::chrono::milliseconds step = std::max(retry.report_every, std::chrono::milliseconds(1));
  for (std::chrono::milliseconds waited(0); waited < retry.pause; waited += step) {
    Tell(progress, 0, 0);
    clock.SleepFor(std::min(step, retry.pause - waited));
  }
}

}  // namespace

HeldTemporaryFile::HeldTemporaryFile(const std::string& path, const char* suffix, FileSystem& fs)
    : fs_(fs) {
  for (int attempt = 0; attempt < kNameAttempts && !hold_; ++attempt) {
    path_ = path + "." + std::to_string(CurrentProcessId()) + "-" + RandomHex() + suffix;
    hold_ = fs_.CreateHeldFile(path_);
  }
  if (!hold_)
    throw ProgramFailure("Create file", {path_}, SystemError::kAlreadyExists,
                         "every temporary name tried is taken");
}

HeldTemporaryFile::~HeldTemporaryFile() {
  if (renamed_) return;
  // The run's own failure is the one to report; a temporary file that cannot be removed
  // either is left for a later run, which finds it no longer held.
  try {
    if (fs_.Kind(path_) != EntryKind::kMissing) fs_.RemoveFile(path_);
  } catch (...) {
  }
}

void HeldTemporaryFile::RenameTo(const std::string& destination) {
  fs_.Rename(path_, destination);
  renamed_ = true;
}

std::vector<std::string> TemporaryFilesIn(OpenedFolder& folder, const std::string& base,
                                          const char* suffix) {
  std::vector<std::string> names;
  const std::string start = base + ".";
  for (const DirEntry& entry : folder.List())
    if (entry.kind == EntryKind::kFile && entry.name.size() > start.size() &&
        entry.name.compare(0, start.size(), start) == 0 && EndsWith(entry.name, suffix))
      names.push_back(entry.name);
  return names;
}

std::vector<std::string> PartialCopiesIn(OpenedFolder& folder) {
  // A copy being written, or one left behind by a copy that never ended: never a backup,
  // whatever it holds, and whatever name it was to have.
  std::vector<std::string> names;
  for (const DirEntry& entry : folder.List())
    if (entry.kind == EntryKind::kFile && EndsWith(entry.name, kPartialSuffix))
      names.push_back(entry.name);
  return names;
}

std::vector<std::string> PartialCopiesIn(const std::string& folder, FileSystem& fs) {
  if (fs.Kind(folder) == EntryKind::kMissing) return {};
  return PartialCopiesIn(*fs.OpenFolder(folder));
}

CopyOutcome CopySingleFile(const std::string& source, const std::string& destination,
                           int failIfExists, FileSystem& fs, Clock& clock,
                           const FileCopyProgress& progress, const CopyRetry& retry,
                           const BeforeRename& before_rename) {
  CopyOutcome outcome;
  CopiedData copied;
  std::optional<Failure> changing;
  outcome.failure = CatchFailure([&] {
    if (failIfExists != 0 && fs.Kind(destination) != EntryKind::kMissing)
      throw ProgramFailure("Copy file", {destination}, SystemError::kAlreadyExists,
                           "it already exists");
    HeldTemporaryFile partial(destination, kPartialSuffix, fs);
    const int attempts = std::max(retry.attempts, 1);
    for (int attempt = 1;; ++attempt) {
      const bool last = attempt == attempts;
      Attempt result = Attempt::kSourceChanged;
      std::optional<Failure> refused =
          CatchFailure([&] { result = CopyOnce(source, partial.path(), fs, progress, copied); });
      // Another program that holds the file without letting it be read may let go of it soon;
      // at the last try its refusal is the failure, with its own number and message.
      if (refused && (last || !IsInUseByAnotherProgram(*refused))) throw *refused;
      if (!refused && result == Attempt::kCopied) break;
      if (!refused && last) {
        // Told of the copy's folder, where whoever restores looks for it.
        changing = ProgramFailure(
            "Copy file", {ParentFolder(destination)}, SystemError::kBusy,
            BaseName(source) + " changed while it was being copied, " + std::to_string(attempts) +
                " times in a row, so the copy may be from the middle of a change",
            "the copy is kept, but it is not known to be consistent");
        break;
      }
      PauseBetweenTries(retry, clock, progress);
    }
    // A source that kept changing is checked as well: against what its last try read.
    CheckReadBack(source, partial.path(), copied);
    if (before_rename) before_rename({copied.sha256, partial.path(), changing});
    partial.RenameTo(destination);
  });
  if (!outcome.failure) {
    outcome.warning = changing;
    outcome.bytes = copied.bytes;
    outcome.sha256 = copied.sha256;
  }
  return outcome;
}

int RemoveAbandonedCopies(OpenedFolder& folder) {
  int removed = 0;
  for (const std::string& name : PartialCopiesIn(folder)) removed += folder.RemoveUnlessHeld(name);
  return removed;
}

int RemoveAbandonedCopies(const std::string& folder, FileSystem& fs) {
  if (fs.Kind(folder) == EntryKind::kMissing) return 0;
  return RemoveAbandonedCopies(*fs.OpenFolder(folder));
}

int RemoveAbandonedSnapshots(OpenedFolder& database_folder) {
  const std::string start = std::string(kDatabaseFileName) + ".";
  int removed = 0;
  for (const DirEntry& entry : database_folder.List())
    if (entry.kind == EntryKind::kFile && entry.name.size() > start.size() &&
        entry.name.compare(0, start.size(), start) == 0 && EndsWith(entry.name, kSnapshotSuffix))
      removed += database_folder.RemoveUnlessHeld(entry.name);
  return removed;
}

int RemoveAbandonedSnapshots(const std::string& database_folder, FileSystem& fs) {
  if (fs.Kind(database_folder) == EntryKind::kMissing) return 0;
  return RemoveAbandonedSnapshots(*fs.OpenFolder(database_folder));
}
