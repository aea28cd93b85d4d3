#include "backup/mod_file_copy.h"

#include <algorithm>

#include "backup/partial_copy.h"
#include "platform/path.h"

namespace {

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
  std::uint64_t copied = fs.CopyData(source, partial, kCopyChunkBytes, [&](std::uint64_t so_far) {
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
