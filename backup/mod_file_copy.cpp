#include "backup/mod_file_copy.h"

#include <algorithm>
#include <memory>
#include <random>

#include "platform/path.h"
#include "platform/process.h"

namespace {

constexpr char kPartialSuffix[] = ".partial";
constexpr size_t kPartialSuffixSize = sizeof kPartialSuffix - 1;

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

// "database.vrk.<process id>-<random>.partial", beside the destination: no other run, in this
// process or another, ever picks the same name.
std::string NewPartialName(const std::string& destination) {
  return destination + "." + std::to_string(CurrentProcessId()) + "-" + RandomHex() +
         kPartialSuffix;
}

// The temporary file of one copy: created for it alone, held while the object lives so that
// no other run takes it for abandoned, and removed unless it became the final file.
class PartialCopy {
 public:
  PartialCopy(const std::string& destination, FileSystem& fs) : fs_(fs) {
    for (int attempt = 0; attempt < kNameAttempts && !hold_; ++attempt) {
      path_ = NewPartialName(destination);
      hold_ = fs_.CreateHeldFile(path_);
    }
    if (!hold_)
      throw ProgramFailure("Create file", {path_}, SystemError::kAlreadyExists,
                           "every temporary name tried is taken");
  }
  ~PartialCopy() {
    if (renamed_) return;
    // The copy's own failure is the one to report; a temporary file that cannot be removed
    // either is left for a later run, which finds it no longer held.
    try {
      if (fs_.Kind(path_) != EntryKind::kMissing) fs_.RemoveFile(path_);
    } catch (...) {
    }
  }
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;

  const std::string& path() const { return path_; }
  void RenameTo(const std::string& destination) {
    fs_.Rename(path_, destination);
    renamed_ = true;
  }

 private:
  FileSystem& fs_;
  std::string path_;
  std::unique_ptr<FileHold> hold_;  // released after the file is renamed or removed
  bool renamed_ = false;
};

void Tell(const FileCopyProgress& progress, std::uint64_t copied, std::uint64_t total) {
  if (progress) progress(copied, total);
}

// One try: the data into partial, then a check that the source stayed what it was when the
// copy began, and that the copy holds every byte read.
enum class Attempt { kCopied, kSourceChanged };

Attempt CopyOnce(const std::string& source, const std::string& partial, FileSystem& fs,
                 const FileCopyProgress& progress) {
  FileInfo before = fs.Inspect(source);
  if (before.size == 0)
    throw ProgramFailure("Copy file", {source}, SystemError::kInvalidData,
                         "the file is empty, so it holds no database");
  std::uint64_t copied =
      fs.CopyData(source, partial, kCopyChunkBytes, [&](std::uint64_t so_far) {
          Tell(progress, so_far, before.size);
        }).bytes;
  FileInfo after = fs.Inspect(source);
  FileInfo written = fs.Inspect(partial);
  if (written.size != copied)
    throw ProgramFailure(
        "Copy file", {partial}, SystemError::kIo,
        std::to_string(written.size) + " bytes written of " + std::to_string(copied));
  return after == before && copied == before.size ? Attempt::kCopied : Attempt::kSourceChanged;
}

// Waits out the pause between two tries, reporting no bytes copied: the next try starts over.
void PauseBetweenTries(const CopyRetry& retry, Clock& clock, const FileCopyProgress& progress) {
  const std::chrono::milliseconds step = std::max(retry.report_every, std::chrono::milliseconds(1));
  for (std::chrono::milliseconds waited(0); waited < retry.pause; waited += step) {
    Tell(progress, 0, 0);
    clock.SleepFor(std::min(step, retry.pause - waited));
  }
}

// Whether a file name is that of a copy being written, or of one left behind by a copy that
// never ended: never a backup, whatever it holds.
bool IsPartialCopyName(const std::string& name) {
  return name.size() > kPartialSuffixSize &&
         name.compare(name.size() - kPartialSuffixSize, kPartialSuffixSize, kPartialSuffix) == 0;
}

}  // namespace

std::vector<std::string> PartialCopiesIn(const std::string& folder, FileSystem& fs) {
  std::vector<std::string> names;
  if (fs.Kind(folder) == EntryKind::kMissing) return names;
  for (const DirEntry& entry : fs.List(folder))
    if (entry.kind == EntryKind::kFile && IsPartialCopyName(entry.name))
      names.push_back(entry.name);
  return names;
}

CopyOutcome CopySingleFile(const std::string& source, const std::string& destination,
                           int failIfExists, FileSystem& fs, Clock& clock,
                           const FileCopyProgress& progress, const CopyRetry& retry) {
  CopyOutcome outcome;
  std::optional<Failure> changing;
  outcome.failure = CatchFailure([&] {
    if (failIfExists != 0 && fs.Kind(destination) != EntryKind::kMissing)
      throw ProgramFailure("Copy file", {destination}, SystemError::kAlreadyExists,
                           "it already exists");
    PartialCopy partial(destination, fs);
    const int attempts = std::max(retry.attempts, 1);
    for (int attempt = 1;; ++attempt) {
      const bool last = attempt == attempts;
      Attempt result = Attempt::kSourceChanged;
      std::optional<Failure> refused =
          CatchFailure([&] { result = CopyOnce(source, partial.path(), fs, progress); });
      // Another program that holds the file without letting it be read may let go of it soon;
      // at the last try its refusal is the failure, with its own number and message.
      if (refused && (last || !IsInUseByAnotherProgram(*refused))) throw *refused;
      if (!refused && result == Attempt::kCopied) break;
      if (!refused && last) {
        changing =
            ProgramFailure("Copy file", {source}, SystemError::kBusy,
                           "the file changed while it was being copied, " +
                               std::to_string(attempts) + " times in a row",
                           "the copy was taken while it was changing and may not be consistent");
        break;
      }
      PauseBetweenTries(retry, clock, progress);
    }
    partial.RenameTo(destination);
  });
  if (!outcome.failure) outcome.warning = changing;
  return outcome;
}

int RemoveAbandonedCopies(const std::string& folder, FileSystem& fs) {
  int removed = 0;
  for (const std::string& name : PartialCopiesIn(folder, fs))
    removed += fs.RemoveUnlessHeld(JoinPath(folder, name));
  return removed;
}
