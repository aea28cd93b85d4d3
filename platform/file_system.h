#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"

// What a directory entry is, seen without following links.
enum class EntryKind { kMissing, kFile, kFolder, kLink, kOther };

// What the copy checks to tell a file that stayed the same from one that changed.
struct FileInfo {
  std::uint64_t size = 0;
  // The last modification in the platform's own unit, only ever compared for equality: POSIX,
  // nanoseconds since 1970; Windows, the 100 ns ticks of FILETIME since 1601, kept as they are
  // (in nanoseconds they would pass 64 bits for any date after 1893).
  std::int64_t modified = 0;
  bool operator==(const FileInfo&) const = default;
};

// What tells one file or folder from every other on this machine, whatever path reaches it:
// the device and inode on POSIX, the volume serial number and file index on Windows.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  bool operator==(const FileId&) const = default;
};

struct DirEntry {
  std::string name;
  EntryKind kind;
};

// A file this process created and holds while the object lives: no other process takes it for
// abandoned meanwhile (FileSystem::RemoveUnlessHeld leaves it). Ending it ends the hold only.
class FileHold {
 public:
  virtual ~FileHold() = default;
};

// A folder opened once and then worked in by the names of its entries, never by its path
// again: someone else who may write to it or to a folder above cannot redirect what is done
// inside to another place by swapping an entry for a link. Links inside are never followed.
// Failures raise as FileSystem's do; path() only names the folder in them.
class OpenedFolder {
 public:
  virtual ~OpenedFolder() = default;

  const std::string& path() const { return path_; }

  // The entries, without "." and "..", in the order the OS gives them.
  virtual std::vector<DirEntry> List() = 0;
  // The kind of the entry name, a link reported as a link.
  virtual EntryKind Kind(const std::string& name) = 0;
  // The identity of this folder, the one opened, whatever its name is now.
  virtual FileId Identity() = 0;
  // Opens the subfolder name. Anything but a folder, a link to one above all, is refused.
  virtual std::unique_ptr<OpenedFolder> OpenFolder(const std::string& name) = 0;
  // Clears what would stop the entry name, or a folder's entries, from being deleted, as
  // FileSystem::MakeDeletable does; a link is left as it is.
  virtual void MakeDeletable(const std::string& name) = 0;
  // Removes the entry name unless it is a folder: a file, a link (not its target) or another
  // kind of entry.
  virtual void RemoveFile(const std::string& name) = 0;
  // Removes the empty subfolder name; a link in its place is refused.
  virtual void RemoveEmptyFolder(const std::string& name) = 0;
  // Removes the file name unless a process holds it (see FileHold). False, with nothing
  // changed, when one does or when it is gone already.
  virtual bool RemoveUnlessHeld(const std::string& name) = 0;
  // How long ago, by the system's clock, the regular file name was last written (negative for
  // a time ahead of the clock). Nothing when name is no regular file (a link, never followed, a
  // folder) or is gone.
  virtual std::optional<std::chrono::seconds> FileAge(const std::string& name) = 0;
  // Holds this folder for this object alone while it lives: a run holds the folder it writes
  // its copy into, and a cleanup leaves alone what another holds. With wait, waits for a
  // holder to let go; without, false at once when another holds it. Where folders cannot be
  // held (a file system without locks), true: no file is taken for abandoned there either
  // (see RemoveUnlessHeld).
  virtual bool Hold(bool wait) = 0;
  // A path by which the OS reaches this very folder, for the calls and programs that take paths
  // (a copy's files, SQLite's own): through the folder's descriptor where the OS can name one,
  // so that what is written there lands in this folder even after someone swapped its name for
  // a link or another folder; elsewhere its path, where a hold (see Hold) keeps the folder, and
  // the folders above it, from being moved.
  virtual std::string ReachingPath() = 0;

 protected:
  explicit OpenedFolder(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

// Every file operation of the engine and the program-folder files goes through this interface,
// so tests can inject faults where permissions cannot (tests run as root). Operations that can
// fail raise a Failure naming the operation, the path and the OS's message.
// Told the bytes a copy has written so far; may throw to end the copy.
using CopyProgress = std::function<void(std::uint64_t copied)>;

// What a copy read and wrote.
struct CopiedData {
  std::uint64_t bytes = 0;  // the copy's size
  std::string sha256;       // the SHA-256 of the bytes read from the source, holes as zeros
  // The SHA-256 of the copy as the disk gives it back once written (see ReadBackDigest).
  std::string read_back_sha256;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The entries of a folder, without "." and "..", in the order the OS gives them.
  virtual std::vector<DirEntry> List(const std::string& folder) = 0;
  // Opens the folder at path, the links in path followed: its later work never resolves the
  // path again (see OpenedFolder).
  virtual std::unique_ptr<OpenedFolder> OpenFolder(const std::string& path) = 0;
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
  // Creates one folder whose parent exists. False, with nothing changed, when an entry of
  // that name exists already (made by another run, maybe in this very moment).
  virtual bool MakeFolder(const std::string& path) = 0;
  // The absolute path of an existing entry with every link, "." and ".." resolved, as the
  // file system spells it; two paths to the same entry resolve to the same text.
  virtual std::string ResolvedPath(const std::string& path) = 0;
  // The identity of the entry at path, links followed: two paths to the same file or folder
  // give the same identity.
  virtual FileId Identity(const std::string& path) = 0;
  // Whether the entry at path (a link itself, never followed) belongs to the user this process
  // runs as: POSIX, its owner is the effective user (root's own entries are root's); Windows,
  // its owner is the process's user or the owner the process gives new files (the
  // Administrators group when elevated). True where the file system keeps no owners, since
  // there the owner shown tells no user's files from another's: FAT; on POSIX also exFAT,
  // NTFS, SMB shares and any FUSE file system, whose files all show the mount's uid= option.
  virtual bool OwnedByThisUser(const std::string& path) = 0;

  // The size and modification time of the regular file at path (links followed); anything
  // but a regular file is refused.
  virtual FileInfo Inspect(const std::string& path) = 0;
  // Copies the regular file source into destination (made, or emptied when it exists),
  // durably flushed, reads the copy back from the disk, and returns its size, the SHA-256 of
  // what was read from the source and that of what the copy read back as. The copy has blocks
  // of its own: never a clone or a reference to the source's blocks. progress is told, after
  // every chunk_bytes of a long copy, the bytes copied so far plus the bytes of the copy read
  // back so far, up to twice the size; it may throw to end the copy there. Refuses a source that is
  // not a regular file without blocking on it. The source is read while other programs have it
  // open, for writing too, as long as they let it be read. The holes of a sparse source stay holes
  // where the file system keeps them (POSIX). A source that the destination's file system cannot
  // hold (4 GiB or more on FAT) is refused before a byte is written.
  virtual CopiedData CopyData(const std::string& source, const std::string& destination,
                              std::uint64_t chunk_bytes, const CopyProgress& progress) = 0;
  // The SHA-256 of the regular file at path as the disk gives it back, not as the system's
  // cache holds it: what a later restore would read. progress is told the bytes read so far
  // after every chunk_bytes; it may throw to end the reading there.
  virtual std::string ReadBackDigest(const std::string& path, std::uint64_t chunk_bytes,
                                     const CopyProgress& progress) = 0;
  // Makes destination, an empty file this process created, a clone of the regular file source
  // in one step that the writes of other programs are either wholly before or wholly after
  // (FICLONE on XFS and btrfs). False, with nothing changed, where the file system of the two
  // cannot clone; other failures raise.
  virtual bool CloneInto(const std::string& source, const std::string& destination) = 0;
  // Whether another program has the regular file at path open now. Windows: an open that
  // shares nothing is refused. POSIX: a write lease is refused, or, where none can be taken,
  // the system's table of open files lists the file for another process.
  virtual bool OpenElsewhere(const std::string& path) = 0;
  // Renames from over to, replacing to, durably.
  virtual void Rename(const std::string& from, const std::string& to) = 0;
  // Creates the empty file path, which must not exist yet, and holds it (see FileHold).
  // Nothing, with nothing changed, when an entry of that name exists already.
  virtual std::unique_ptr<FileHold> CreateHeldFile(const std::string& path) = 0;
  // Removes the file at path unless a process holds it. False, with nothing changed, when one
  // does or when the file is gone already.
  virtual bool RemoveUnlessHeld(const std::string& path) = 0;

  // The whole content of a regular file; std::nullopt when there is no file at path. A file
  // larger than max_bytes is refused without being read.
  virtual std::optional<std::string> ReadFile(const std::string& path, std::uint64_t max_bytes) = 0;
  // At most bytes of the start of the regular file at path (links followed): less for a
  // shorter file. Read while other programs have it open, as CopyData reads it.
  virtual std::string ReadHead(const std::string& path, std::size_t bytes) = 0;
  // Replaces the file at path with content: a temporary file beside it, made exclusively under a
  // fresh name (see TemporaryName), never through a link, flushed, then renamed. A program
  // killed meanwhile leaves "<name>.<process id>-<16 hex digits>.tmp" beside the file.
  virtual void WriteFileAtomically(const std::string& path, const std::string& content) = 0;
  // Appends text to the file at path, creating it when missing. Never through a link: refuses
  // a link, anything but a plain file, a file with a second name (hard link) and, on POSIX, a
  // file of another user.
  virtual void Append(const std::string& path, const std::string& text) = 0;
};

// The file system on disk.
FileSystem& RealFileSystem();

// What a copy raises when the name it writes no longer holds the file it created and wrote:
// someone who can write the folder put another file there, which is no copy whatever it holds.
inline Failure ReplacedWhileWritten(const std::string& path) {
  return ProgramFailure("Copy file", {path}, SystemError::kInvalidData,
                        "another file was put in its place while it was written",
                        "someone who can write this folder swapped it; nothing of it is used");
}

// Whether a failure says that another program has the file open in a way that refuses this
// use for now (Windows: a sharing or lock violation), so that a later try may work.
inline bool IsInUseByAnotherProgram(const Failure& failure) {
  return failure.kind == SystemError::kBusy;
}
