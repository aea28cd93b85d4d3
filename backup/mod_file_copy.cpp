#include "backup/mod_file_copy.h"

#include <cerrno>

std::string PartialCopyName(const std::string& destination) { return destination + ".partial"; }

bool CopySingleFile(const std::string& source, const std::string& destination, int failIfExists,
                    FileSystem& fs, const std::function<void()>& between_chunks,
                    std::string* reason) {
  const std::string partial = PartialCopyName(destination);
  bool partial_made = false;
  try {
    if (failIfExists != 0 && fs.Kind(destination) != EntryKind::kMissing)
      throw Failure("Copy file", EEXIST, "Copy file \"" + destination + "\": it already exists");
    std::uint64_t size_before = fs.FileSize(source);
    partial_made = true;
    std::uint64_t copied = fs.CopyData(source, partial, between_chunks);
    std::uint64_t size_after = fs.FileSize(source);
    std::uint64_t written = fs.FileSize(partial);
    if (copied != size_before || size_after != size_before || written != size_before)
      throw Failure("Copy file", EIO,
                    "Copy file \"" + source + "\": its size changed during the copy (" +
                        std::to_string(size_before) + " bytes before, " +
                        std::to_string(size_after) + " after, " + std::to_string(written) +
                        " written)");
    fs.Rename(partial, destination);
    return true;
  } catch (const Failure& failure) {
    if (reason) *reason = failure.description;
    if (partial_made) {
      try {
        if (fs.Kind(partial) != EntryKind::kMissing) fs.RemoveFile(partial);
      } catch (const Failure&) {
      }
    }
    return false;
  }
}
