#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"

// What a directory entry is, seen without following links.
enum class EntryKind { kMissing, kFile, kFolder, kLink, kOther };

// What the copy checks to tell a file that stayed the same from one that changed.
struct FileInfo {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last modification, nanoseconds since the epoch
  bool operator==(const FileInfo&) const = default;
};

struct DirEntry {
  std::string name;
  EntryKind kind;
};

// Every file operation of the engine and the program-folder files goes through this interface,
// so tests can inject faults where permissions cannot (tests run as root). Operations that can
// fail raise a Failure naming the operation, the path and the OS's message.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The entries of a folder, without "." and "..", in the order the OS gives them.
  virtual std::vector<DirEntry> List(const std::string& folder) = 0;
  // The kind of the entry at path; a link is reported as a link, never followed.
  virtual EntryKind Kind(const std::string& path) = 0;
  // Clears what would stop the entry, or a folder's entries, from being deleted. Windows:
  // the read-only, hidden and system attributes of the entry. POSIX: a folder gets its
  // owner's read, write and search permission; a file is left as it is, since its own mode
  // does not matter for its deletion.
  virtual void MakeDeletable(const std::string& path) = 0;
  // Removes a file, a link (not its target) or another non-folder entry.
  virtual void RemoveFile(const std::string& path) = 0;
  virtual void RemoveEmptyFolder(const std::string& path) = 0;
  // Creates the folder and every missing parent.
  virtual void MakeFolderPath(const std::string& path) = 0;

  // The size and modification time of the regular file at path (links followed); anything
  // but a regular file is refused.
  virtual FileInfo Inspect(const std::string& path) = 0;
  // Copies the regular file source to a new file destination, durably flushed, and returns
  // the number of bytes copied. between_chunks runs after every chunk_bytes of a long copy
  // and while the copy is flushed. Refuses a source that is not a regular file without
  // blocking on it.
  virtual std::uint64_t CopyData(const std::string& source, const std::string& destination,
                                 std::uint64_t chunk_bytes,
                                 const std::function<void()>& between_chunks) = 0;
  // Renames from over to, replacing to, durably.
  virtual void Rename(const std::string& from, const std::string& to) = 0;

  // The whole content of a regular file; std::nullopt when there is no file at path. A file
  // larger than max_bytes is refused without being read.
  virtual std::optional<std::string> ReadFile(const std::string& path, std::uint64_t max_bytes) = 0;
  // Replaces the file at path with content: a temporary file beside it, flushed, then renamed.
  virtual void WriteFileAtomically(const std::string& path, const std::string& content) = 0;
  // Appends text to the file at path, creating it when missing.
  virtual void Append(const std::string& path, const std::string& text) = 0;
};

// The file system on disk.
FileSystem& RealFileSystem();
