#include "backup/mod_file_copy.h"

namespace {

// One attempt: the data into partial, then a check that neither the source nor the copy
// differ from what the source was when the copy began.
enum class Attempt { kCopied, kSourceChanged };

Attempt CopyOnce(const std::string& source, const std::string& partial, FileSystem& fs,
                 const std::function<void()>& between_chunks) {
  FileInfo before = fs.Inspect(source);
  if (before.size == 0)
    throw Failure("Copy file", SystemErrorNumber(SystemError::kInvalidData),
                  "Copy file \"" + source + "\": the file is empty, so it holds no database");
  std::uint64_t copied = fs.CopyData(source, partial, kCopyChunkBytes, between_chunks);
  FileInfo after = fs.Inspect(source);
  FileInfo written = fs.Inspect(partial);
  if (after != before || copied != before.size) return Attempt::kSourceChanged;
  if (written.size != before.size)
    throw Failure("Copy file", SystemErrorNumber(SystemError::kIo),
                  "Copy file \"" + partial + "\": " + std::to_string(written.size) +
                      " bytes written of " + std::to_string(before.size));
  return Attempt::kCopied;
}

}  // namespace

std::string PartialCopyName(const std::string& destination) {
  return destination + ".partial";
}

std::optional<Failure> CopySingleFile(const std::string& source, const std::string& destination,
                                      int failIfExists, FileSystem& fs,
                                      const std::function<void()>& between_chunks) {
  const std::string partial = PartialCopyName(destination);
  bool partial_made = false;
  std::optional<Failure> failure = CatchFailure([&] {
    if (failIfExists != 0 && fs.Kind(destination) != EntryKind::kMissing)
      throw Failure("Copy file", SystemErrorNumber(SystemError::kAlreadyExists),
                    "Copy file \"" + destination + "\": it already exists");
    // A database written to while it is copied gives a copy of neither state; try once more,
    // since a write is usually over in a moment, then give up rather than keep a mixture.
    for (int attempt = 1;; ++attempt) {
      partial_made = true;
      if (CopyOnce(source, partial, fs, between_chunks) == Attempt::kCopied) break;
      if (attempt == 2)
        throw Failure("Copy file", SystemErrorNumber(SystemError::kBusy),
                      "Copy file \"" + source +
                          "\": the file changed while it was being copied, twice in a row");
    }
    fs.Rename(partial, destination);
  });
  if (failure && partial_made) {
    // The copy's own failure is the one to report; a temporary file that cannot be removed
    // either is left for the next run's cleanup.
    CatchFailure([&] {
      if (fs.Kind(partial) != EntryKind::kMissing) fs.RemoveFile(partial);
    });
  }
  return failure;
}
