#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/digest_thread.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/sha256.h"
#include "platform/temporary_name.h"

namespace {

[[noreturn]] void Fail(const char* operation, const std::string& path, int error) {
  throw OsFailure(operation, {path}, error);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes what it holds, if anything, and holds fd instead.
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports the result, since close can report a failed write.
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

void WriteAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Write file", path, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// How much of a file is read back at once, and how many such reads may wait for the digest:
// 32 MiB of memory at most.
constexpr size_t kReadBackBytes = 8u << 20;
constexpr size_t kReadBackBuffers = 4;
// Reads past the cache (O_DIRECT) start at multiples of this, the largest block size a disk
// asks for, and ask for multiples of it.
constexpr std::uint64_t kDirectAlignment = 4096;

// Reads a file back as the disk gives it, not as the page cache holds it, and hashes it in
// order, on threads of its own: one reads, the other hashes, so neither waits for the other.
// Every byte is read once, in order. The file is read with O_DIRECT where its file system
// allows it; where it refuses (tmpfs, some FUSE drivers) or refuses a read, the rest is read
// through the cache, each piece's pages dropped just before it is read, so that the read
// reaches the disk or the FUSE daemon. The beginning of a file that is still being written may
// be read before the rest is written (Allow: see ReadAt); the rest once Finish is called.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

class ReadBack {
 public:
  // written: the file as the copy made it, when path is a copy's; each descriptor the reading
  // opens by the name is checked to be that file, so that a file put in its place is told as
  // such, never read back as the copy.
  explicit ReadBack(const std::string& path, const struct stat* written = nullptr)
      : path_(path), cached_(-1), direct_(-1), digest_(kReadBackBytes, kReadBackBuffers) {
    if (written) written_ = *written;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (written ? O_NOFOLLOW : 0)));
    if (fd.get() < 0) Fail("Open file", path, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) Fail("Inspect file", path, errno);
    if (!S_ISREG(st.st_mode)) Fail("Open file", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (written && !SameFile(st, *written)) throw ReplacedWhileWritten(path);
    // A FUSE driver may serve a descriptor opened before the file was written with what the
    // file held then (fusefat refuses its reads): there the file is read only once written,
    // through descriptors opened then.
    struct statfs info;
    early_ = ::fstatfs(fd.get(), &info) == 0 && info.f_type != FUSE_SUPER_MAGIC;
    reader_ = std::thread([this] { Run(); });
  }
  // Ends the reading where it is, if Digest was not called.
  ~ReadBack() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    digest_.Stop();
    reader_.join();
  }
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;

  // The bytes before end are on the disk: their writeback has completed, and no later write
  // of the copy touches them. They may be read back now.
  void Allow(std::uint64_t end) {
    if (!early_) return;
    {
      std::lock_guard lock(mutex_);
      allowed_ = std::max(allowed_, end / kDirectAlignment * kDirectAlignment);
    }
    changed_.notify_all();
  }
  // The whole file is on the disk: what is left is read, up to its end.
  void Finish() {
    {
      std::lock_guard lock(mutex_);
      final_ = true;
    }
    changed_.notify_all();
  }
  // The bytes read back so far.
  std::uint64_t Read() {
    std::lock_guard lock(mutex_);
    return read_;
  }
  // Waits until at least at_least bytes are read back or the reading has ended; returns the
  // bytes read and whether it has ended.
  std::pair<std::uint64_t, bool> Await(std::uint64_t at_least) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || read_ >= at_least; });
    return {read_, ended_};
  }
  // The digest of the whole file, once read (after Finish). Raises what the reading raised.
  std::string Digest() {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return ended_; });
      if (failure_) std::rethrow_exception(failure_);
    }
    return digest_.Finish();
  }

 private:
  void Run() {
    std::exception_ptr failure;
    try {
      ReadAll();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      failure_ = failure;
      ended_ = true;
    }
    changed_.notify_all();
  }

  // Opens the descriptors the reader reads through, at its first read.
  void OpenForReading() {
    if (cached_.get() >= 0) return;
    const int nofollow = written_ ? O_NOFOLLOW : 0;
    cached_.Reset(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | nofollow));
    if (cached_.get() < 0) Fail("Open file", path_, errno);
    direct_.Reset(::open(path_.c_str(), O_RDONLY | O_DIRECT | O_NONBLOCK | O_CLOEXEC | nofollow));
    if (!written_) return;
    struct stat cached, direct;
    if (::fstat(cached_.get(), &cached) != 0) Fail("Inspect file", path_, errno);
    if (!SameFile(cached, *written_)) throw ReplacedWhileWritten(path_);
    if (direct_.get() >= 0 &&
        (::fstat(direct_.get(), &direct) != 0 || !SameFile(direct, *written_)))
      throw ReplacedWhileWritten(path_);
  }

  void ReadAll() {
    std::uint64_t at = 0;
    for (;;) {
      std::uint64_t until;
      bool final;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || final_ || allowed_ > at; });
        if (stopped_) return;
        final = final_;
        until = allowed_;
      }
      OpenForReading();
      if (!final) {
        until_ = until;
        while (at < until) {
          std::optional<size_t> n =
              ReadPiece(at, std::min<std::uint64_t>(until - at, kReadBackBytes), false);
          if (!n) return;
          if (*n == 0) Fail("Read file", path_, EIO);  // shorter than what was written
          at += *n;
        }
        continue;
      }
      for (;;) {
        std::optional<size_t> n = ReadPiece(at, kReadBackBytes, true);
        if (!n || *n == 0) break;
        at += *n;
      }
      // What the reads through the cache brought into it is of no further use.
      if (used_cache_) ::posix_fadvise(cached_.get(), 0, 0, POSIX_FADV_DONTNEED);
      return;
    }
  }

  // Reads and hands over to the digest at most want bytes at offset at; the bytes read, 0 at
  // the end of the file, none when stopped.
  std::optional<size_t> ReadPiece(std::uint64_t at, std::uint64_t want, bool final) {
    char* buffer = digest_.Take();
    if (!buffer) return std::nullopt;
    const size_t n = ReadAt(buffer, static_cast<size_t>(want), at, final);
    digest_.Hash(buffer, n);
    {
      std::lock_guard lock(mutex_);
      read_ = at + n;
    }
    changed_.notify_all();
    return n;
  }

  // Reads at most want bytes at offset at. final: the file is written whole; otherwise the piece
  // is one whose writeback has completed while the copy still writes further on.
  size_t ReadAt(char* buffer, size_t want, std::uint64_t at, bool final) {
    // While the copy is written, a read past the cache would hold the file's lock for its whole
    // length on ext4 and stall every write meanwhile: the piece's pages are dropped instead
    // (they are clean, their writeback done) and read through the cache, which then reads them
    // from the disk, once the cache is seen to hold none of them. Pages the cache's read-ahead
    // brings in beyond the piece come from the disk too, or are overwritten by the copy.
    if (!final) {
      // The next piece is dropped, seen gone and asked for (posix_fadvise WILLNEED) while this
      // one is read, so that the disk has the next reads at hand.
      bool dropped;
      if (at == ahead_ && ahead_bytes_ > 0) {
        want = std::min(want, ahead_bytes_);
        dropped = ahead_dropped_;
      } else {
        dropped = DroppedFromCache(at, want);
      }
      ahead_ = at + want;
      ahead_bytes_ = static_cast<size_t>(
          std::min<std::uint64_t>(until_ > ahead_ ? until_ - ahead_ : 0, kReadBackBytes));
      ahead_dropped_ = ahead_bytes_ > 0 && DroppedFromCache(ahead_, ahead_bytes_);
      if (ahead_dropped_)
        ::posix_fadvise(cached_.get(), static_cast<off_t>(ahead_), static_cast<off_t>(ahead_bytes_),
                        POSIX_FADV_WILLNEED);
      if (dropped) return ReadThroughCache(buffer, want, at);
    }
    for (;;) {
      // Past the cache only from an aligned offset: after a short read at the end, none is left.
      if (direct_.get() >= 0 && at % kDirectAlignment == 0) {
        const ssize_t n = ::pread(direct_.get(), buffer, want, static_cast<off_t>(at));
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        // The file system took the open but refuses reads past the cache (EINVAL; EPERM from
        // some FUSE drivers). The rest goes through the cache, its pages dropped first, which
        // reaches the disk too: a fault of the disk itself is then reported by that read.
        direct_.Close();
        continue;
      }
      used_cache_ = true;
      ::posix_fadvise(cached_.get(), static_cast<off_t>(at), static_cast<off_t>(want),
                      POSIX_FADV_DONTNEED);
      const ssize_t n = ::pread(cached_.get(), buffer, want, static_cast<off_t>(at));
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) Fail("Read file", path_, errno);
    }
  }

  size_t ReadThroughCache(char* buffer, size_t want, std::uint64_t at) {
    used_cache_ = true;
    for (;;) {
      const ssize_t n = ::pread(cached_.get(), buffer, want, static_cast<off_t>(at));
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) Fail("Read file", path_, errno);
    }
  }

  // Drops the pages of [at, at + size) from the cache; whether it then holds none of them.
  bool DroppedFromCache(std::uint64_t at, size_t size) {
    static const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0 || at % static_cast<std::uint64_t>(page) != 0 || size == 0) return false;
    ::posix_fadvise(cached_.get(), static_cast<off_t>(at), static_cast<off_t>(size),
                    POSIX_FADV_DONTNEED);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, cached_.get(), static_cast<off_t>(at));
    if (map == MAP_FAILED) return false;
    std::vector<unsigned char> resident((size + static_cast<size_t>(page) - 1) /
                                        static_cast<size_t>(page));
    const bool none = ::mincore(map, size, resident.data()) == 0 &&
                      std::none_of(resident.begin(), resident.end(),
                                   [](unsigned char r) { return (r & 1) != 0; });
    ::munmap(map, size);
    return none;
  }

  const std::string path_;
  std::optional<struct stat> written_;  // the file a copy wrote, when this reads one back
  bool early_ = false;  // whether Allow lets the file be read before it is written whole
  // The reader's own.
  Fd cached_;
  Fd direct_;
  bool used_cache_ = false;
  std::uint64_t until_ = 0;  // what may be read while the copy is written
  // The piece after the one read while the copy is written: where, how long, and whether its
  // pages were seen gone from the cache before they were asked for.
  std::uint64_t ahead_ = 0;
  size_t ahead_bytes_ = 0;
  bool ahead_dropped_ = false;
  DigestThread digest_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t allowed_ = 0;
  bool final_ = false;
  bool stopped_ = false;
  std::uint64_t read_ = 0;
  bool ended_ = false;
  std::exception_ptr failure_;
  std::thread reader_;
};

// How far behind the newest chunk a copy waits for its data to reach the disk. The disk is
// given each chunk as soon as it is in the page cache and always has this much to do, so it
// writes at its own pace from the first chunk on; and no copy holds more than this much of
// memory unwritten.
constexpr std::uint64_t kWriteBehindBytes = std::uint64_t{128} << 20;
// How much of a copy that is on disk is dropped from the page cache at once.
constexpr std::uint64_t kDropBehindBytes = std::uint64_t{64} << 20;

// Writes a copy back to disk while it is made (see kWriteBehindBytes). Pages that are on disk
// are dropped from the page cache: a nightly copy of a large database does not push the
// user's own files out of it. Each range whose writeback has completed is given to the
// read-back, which may read it from the disk while the copy goes on.
class WriteBehind {
 public:
  WriteBehind(int fd, const std::string& path, ReadBack& read_back)
      : fd_(fd), path_(path), read_back_(read_back) {}
  void Written(std::uint64_t end) {
    if (!offered_ || end <= started_) return;
    if (::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(end - started_),
                          SYNC_FILE_RANGE_WRITE) != 0) {
      offered_ = false;  // not offered here: the final flush does it all
      return;
    }
    started_ = end;
    if (started_ - waited_ <= kWriteBehindBytes) return;
    WaitUpTo(started_ - kWriteBehindBytes);
    // Dropped in steps rather than per chunk: each drop makes every processor hand back its
    // lists of new pages first.
    if (waited_ - dropped_ < kDropBehindBytes) return;
    ::posix_fadvise(fd_, static_cast<off_t>(dropped_), static_cast<off_t>(waited_ - dropped_),
                    POSIX_FADV_DONTNEED);
    dropped_ = waited_;
  }
  // Once the last chunk is written: waits for the rest in small steps, each given to the
  // read-back as it is done, so that little is left to read once the final flush is done.
  void WaitForAll() {
    while (offered_ && waited_ < started_) WaitUpTo(std::min(started_, waited_ + kFinalStepBytes));
  }

 private:
  static constexpr std::uint64_t kFinalStepBytes = std::uint64_t{16} << 20;

  // Waits until the writeback of everything before upto has completed. Those pages are then on
  // the device, as far as the system can tell (the final fdatasync adds the device's own
  // cache, which no read can tell from the medium), and the copy never writes them again: a
  // read past the cache gets from the device what a read after the final flush would.
  void WaitUpTo(std::uint64_t upto) {
    if (::sync_file_range(
            fd_, static_cast<off_t>(waited_), static_cast<off_t>(upto - waited_),
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
      Fail("Flush file", path_, errno);
    waited_ = upto;
    read_back_.Allow(waited_);
  }

  int fd_;
  const std::string& path_;
  ReadBack& read_back_;
  bool offered_ = true;
  std::uint64_t started_ = 0;
  std::uint64_t waited_ = 0;
  std::uint64_t dropped_ = 0;
};

// Flushes a file's data to disk. fdatasync: the size and the blocks are what a copy needs back
// after a crash; its times are not.
void FlushFile(int fd, const std::string& path) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) Fail("Flush file", path, errno);
  }
}

void FlushFolder(const std::string& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) Fail("Open folder", folder, errno);
  int error;
  do {
    error = ::fsync(fd.get()) == 0 ? 0 : errno;
  } while (error == EINTR);
  // Some file systems cannot flush a folder at all; their entries are as durable as they get.
  if (error != 0 && error != EINVAL) Fail("Flush folder", folder, error);
}

// FAT keeps a file's size in 32 bits: 4 GiB and more cannot be written there.
constexpr std::uint64_t kFatFileSizeLimit = std::uint64_t{1} << 32;

// The type of the mounted file system that holds the open file fd, as the mount table names
// it ("ext4", "fuse.fusefat"); empty when no mount of its device is found.
std::string MountedFileSystemType(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {};
  const std::string device =
      std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    // "<id> <parent> <major:minor> <root> <mount point> <options> [<tags>...] - <type> ..."
    std::istringstream fields(line);
    std::string id, parent, numbers;
    fields >> id >> parent >> numbers;
    const size_t separator = line.find(" - ");
    if (numbers != device || separator == std::string::npos) continue;
    std::istringstream rest(line.substr(separator + 3));
    std::string type;
    rest >> type;
    return type;
  }
  return {};
}

// Whether the open file fd lies on a FAT file system (FAT12, FAT16, FAT32; not exFAT), in the
// kernel or through FUSE, where the kernel sees only "FUSE" and the mount table tells more.
bool OnFat(int fd) {
  struct statfs info;
  if (::fstatfs(fd, &info) != 0) return false;
  if (info.f_type == MSDOS_SUPER_MAGIC) return true;
  if (info.f_type != FUSE_SUPER_MAGIC) return false;
  const std::string type = MountedFileSystemType(fd);
  return type == "fuse.fusefat" || type == "fuseblk.fusefat" || type == "fuse.vfat" ||
         type == "fuseblk.vfat";
}

// Whether the file system stores an owner for each file. Those that do not (FAT, exFAT, NTFS,
// whose Windows owners map to no user here, SMB shares) show every file as owned by the
// mount's uid= option, so the owner tells nothing of who made a file. Told by the kernel's type
// alone: no file is written to find out, which a read-only or shared folder would refuse or keep.
// Every FUSE file system counts as keeping none: the kernel cannot say which it is (ntfs-3g and
// exfat-fuse among them), and one mounted without allow_other is closed to every other user anyway.
bool KeepsOwners(const struct statfs& info) {
  constexpr std::uint32_t kNtfs = 0x5346544e;   // the classic ntfs driver
  constexpr std::uint32_t kNtfs3 = 0x7366746e;  // ntfs3
  // f_type is a signed word whose width differs between machines; the magic numbers are 32 bits.
  switch (static_cast<std::uint32_t>(info.f_type)) {
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case kNtfs:
    case kNtfs3:
    case FUSE_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
      return false;
    default:
      return true;
  }
}

[[noreturn]] void FailTooLargeForFat(const std::string& source, const std::string& destination,
                                     std::uint64_t size) {
  throw ProgramFailure("Copy file", {source, destination}, SystemError::kTooLarge,
                       "the file is " + std::to_string(size) +
                           " bytes, and FAT32 cannot hold files of 4 GiB or more");
}

// One stretch of a file that holds data, [begin, end); the rest reads as zeros. end is
// kToEnd where all that follows is taken as data.
struct Extent {
  std::uint64_t begin;
  std::uint64_t end;
};
constexpr std::uint64_t kToEnd = ~std::uint64_t{0};

// Whether a copy keeps the holes of a sparse source. FAT has no holes, and some of its FUSE
// drivers refuse to extend a file other than by writing to it: there the holes are written
// as the zeros they read as.
enum class Holes { kKeep, kFill };

// The first stretch of data at or after from; none when only holes follow up to the end.
std::optional<Extent> NextData(int fd, std::uint64_t from, Holes holes, const std::string& path) {
  if (holes == Holes::kFill) return Extent{from, kToEnd};
  const off_t data = ::lseek(fd, static_cast<off_t>(from), SEEK_DATA);
  if (data < 0) {
    if (errno == ENXIO) return std::nullopt;
    if (errno == EINVAL || errno == EOPNOTSUPP) return Extent{from, kToEnd};
    Fail("Read file", path, errno);
  }
  const off_t hole = ::lseek(fd, data, SEEK_HOLE);
  if (hole < 0) {
    if (errno == ENXIO) return std::nullopt;  // cut short since the data was found
    Fail("Read file", path, errno);
  }
  return Extent{static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole)};
}

// Takes the disk space of the copy's data at once, at the places the source holds data, so
// the file system can lay it out in few pieces and a disk too full for it refuses the copy
// before a byte is written; the source's holes stay holes and take nothing. Where space
// cannot be reserved, the writes take it as they go.
void Reserve(int in, int out, const std::string& source, const std::string& destination,
             std::uint64_t size, Holes holes) {
  for (std::uint64_t at = 0; at < size;) {
    std::optional<Extent> data = NextData(in, at, holes, source);
    if (!data || data->begin >= size) return;
    const std::uint64_t end = std::min(data->end, size);
    if (::fallocate(out, 0, static_cast<off_t>(data->begin),
                    static_cast<off_t>(end - data->begin)) != 0) {
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
        Fail("Write file", destination, errno);
      return;
    }
    at = end;
  }
}

// Copies the data of one file into another at the same offsets, chunk by chunk, through a
// buffer, and leaves the holes between. Every byte read passes through the digest, the holes as
// the zeros they read as; the digest is computed on a thread of its own while the copy goes
// on, from the very buffers written. The kernel's own copy (copy_file_range) is never used: where
// the file system can share blocks (XFS, btrfs, network shares, FUSE) it may make the copy a
// reference to the source's blocks, and one bad block would then take the database and every backup
// of it; and its data would bypass the digest.
class DataCopy {
 public:
  DataCopy(int in, int out, const std::string& source, const std::string& destination, Holes holes,
           std::uint64_t chunk_bytes, const CopyProgress& progress, DigestThread& digest,
           ReadBack& read_back)
      : in_(in),
        out_(out),
        source_(source),
        destination_(destination),
        holes_(holes),
        chunk_bytes_(chunk_bytes),
        progress_(progress),
        digest_(digest),
        read_back_(read_back),
        write_behind_(out, destination, read_back) {}

  // Copies every stretch of data of the source; returns the offset just past the last byte
  // copied.
  std::uint64_t CopyAll() {
    std::uint64_t at = 0;
    while (std::optional<Extent> data = NextData(in_, at, holes_, source_)) {
      at = Copy(data->begin, data->end);
      if (at < data->end) break;  // the end of the file came first
    }
    write_behind_.Written(at);
    return at;
  }

  // Ends the digest with the holes up to size, the copy's final size.
  void DigestUpTo(std::uint64_t size) {
    if (size > digested_) digest_.HashZeros(size - digested_);
    digested_ = size;
  }

  // Once every chunk is written: see WriteBehind::WaitForAll.
  void WaitForAll() { write_behind_.WaitForAll(); }

 private:
  // Copies [begin, end) or up to the end of the file, whichever comes first; returns where it
  // stopped.
  std::uint64_t Copy(std::uint64_t begin, std::uint64_t end) {
    DigestUpTo(begin);
    std::uint64_t at = begin;
    while (at < end) {
      const size_t want = static_cast<size_t>(std::min(end - at, chunk_bytes_));
      const std::uint64_t n = CopyByBuffer(at, want);
      if (n == 0) break;
      at += n;
      since_pause_ += n;
      if (since_pause_ >= chunk_bytes_) {
        since_pause_ = 0;
        write_behind_.Written(at);
        if (progress_) progress_(at + read_back_.Read());
      }
    }
    return at;
  }

  std::uint64_t CopyByBuffer(std::uint64_t at, size_t want) {
    char* buffer = digest_.Take();
    want = std::min(want, digest_.buffer_bytes());
    ssize_t n;
    while ((n = ::pread(in_, buffer, want, static_cast<off_t>(at))) < 0) {
      if (errno != EINTR) Fail("Read file", source_, errno);
    }
    // Hashed while it is written: both only read the buffer, which is free again once both
    // are done with it (the digest's pool is taken from only here, after the write).
    digest_.Hash(buffer, static_cast<size_t>(n));
    digested_ = at + static_cast<std::uint64_t>(n);
    for (ssize_t done = 0; done < n;) {
      const ssize_t written = ::pwrite(out_, buffer + done, static_cast<size_t>(n - done),
                                       static_cast<off_t>(at) + done);
      if (written < 0) {
        if (errno == EINTR) continue;
        Fail("Write file", destination_, errno);
      }
      done += written;
    }
    return static_cast<std::uint64_t>(n);
  }

  const int in_;
  const int out_;
  const std::string& source_;
  const std::string& destination_;
  const Holes holes_;
  const std::uint64_t chunk_bytes_;
  const CopyProgress& progress_;
  DigestThread& digest_;
  ReadBack& read_back_;
  WriteBehind write_behind_;
  std::uint64_t since_pause_ = 0;
  std::uint64_t digested_ = 0;
};

// The buffers a copy reads the source into: the digest of one may still be computed while
// the next are copied.
constexpr size_t kCopyBufferBytes = 1u << 20;
constexpr size_t kCopyBuffers = 16;

// Tells progress, from the calling thread, how the read-back goes until it has ended, and, for a
// file of a chunk or more, its end (copied plus the whole file) unless told already; then its
// digest. copied is what the copy itself counts for.
std::string AwaitReadBack(ReadBack& read_back, std::uint64_t copied, std::uint64_t chunk_bytes,
                          const CopyProgress& progress) {
  const std::uint64_t step = std::max<std::uint64_t>(chunk_bytes, 1);
  std::uint64_t told = 0;
  for (;;) {
    const auto [read, ended] = read_back.Await(told + step);
    if (ended) {
      std::string digest = read_back.Digest();
      if (progress && read > told && read >= step) progress(copied + read);
      return digest;
    }
    if (progress) progress(copied + read);
    told = read;
  }
}

// Whether the process with this /proc entry has the file of st open: a descriptor, or a
// memory map, which keeps the file open after its descriptor is closed. Both by device and
// inode, never by the path the process used.
// ignored, when not empty, names a descriptor not to count.
bool ProcessHasOpen(const std::string& process_folder, const struct stat& st,
                    const std::string& ignored = {}) {
  const std::string fds = process_folder + "/fd";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(fds.c_str()), ::closedir);
  if (!dir) return false;  // gone, or not this user's to see
  while (struct dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.' || entry->d_name == ignored) continue;
    struct stat open;
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &open, 0) == 0 && open.st_dev == st.st_dev &&
        open.st_ino == st.st_ino)
      return true;
  }
  // "<start>-<end> <permissions> <offset> <major>:<minor> <inode> <path>", numbers of the
  // device in hexadecimal.
  std::ifstream maps(process_folder + "/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &major_number, &minor_number, &inode) ==
            3 &&
        inode == static_cast<unsigned long long>(st.st_ino) && major_number == major(st.st_dev) &&
        minor_number == minor(st.st_dev))
      return true;
  }
  return false;
}

// Whether a process other than this one has the file of st open, as far as /proc shows this
// user: every process to root, the user's own otherwise.
bool OpenByAnotherProcess(const struct stat& st) {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return false;
  const std::string self = std::to_string(::getpid());
  while (struct dirent* entry = ::readdir(proc.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name == self)
      continue;
    if (ProcessHasOpen("/proc/" + name, st)) return true;
  }
  return false;
}

// Where locks on files are not offered at all (some network file systems), a file cannot be
// held; the copy goes on without, and nothing is taken for abandoned there.
bool LocksUnsupported(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

// An exclusive flock on the file's own open file description: released when the descriptor
// closes, which the system does for a process that is killed.
class PosixHold : public FileHold {
 public:
  explicit PosixHold(int fd) : fd_(fd) {}

 private:
  Fd fd_;
};

// Kind of a directory entry as readdir gives it, looked up without following links where the
// file system does not say.
EntryKind KindOfEntry(int folder_fd, const struct dirent& entry, const std::string& folder) {
  switch (entry.d_type) {
    case DT_REG:
      return EntryKind::kFile;
    case DT_DIR:
      return EntryKind::kFolder;
    case DT_LNK:
      return EntryKind::kLink;
    case DT_UNKNOWN: {
      struct stat st;
      if (::fstatat(folder_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return EntryKind::kMissing;
        Fail("Inspect entry", JoinPath(folder, entry.d_name), errno);
      }
      return KindOfMode(st.st_mode);
    }
    default:
      return EntryKind::kOther;
  }
}

// A name that stays inside its folder: no separator, not "." or "..".
void CheckEntryName(const std::string& folder, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    Fail("Inspect entry", JoinPath(folder, name), EINVAL);
}

// OpenedFolder on a descriptor opened O_DIRECTORY|O_NOFOLLOW: every entry is reached with *at()
// calls relative to it, so no path is ever resolved again.
class PosixFolder : public OpenedFolder {
 public:
  PosixFolder(std::string path, int fd) : OpenedFolder(std::move(path)), fd_(fd) {}

  std::vector<DirEntry> List() override {
    // A listing of its own: the folder's descriptor keeps its own offset untouched.
    int listing = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) Fail("List folder", path(), errno);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
    if (!dir) {
      int error = errno;
      ::close(listing);
      Fail("List folder", path(), error);
    }
    std::vector<DirEntry> entries;
    for (;;) {
      errno = 0;
      struct dirent* entry = ::readdir(dir.get());
      if (!entry) {
        if (errno != 0) Fail("List folder", path(), errno);
        break;
      }
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      EntryKind kind = KindOfEntry(::dirfd(dir.get()), *entry, path());
      if (kind != EntryKind::kMissing) entries.push_back({std::move(name), kind});
    }
    return entries;
  }

  EntryKind Kind(const std::string& name) override {
    CheckEntryName(path(), name);
    struct stat st;
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return EntryKind::kMissing;
      Fail("Inspect entry", JoinPath(path(), name), errno);
    }
    return KindOfMode(st.st_mode);
  }

  FileId Identity() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) Fail("Identify entry", path(), errno);
    return FileId{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
  }

  std::unique_ptr<OpenedFolder> OpenFolder(const std::string& name) override {
    CheckEntryName(path(), name);
    const std::string child = JoinPath(path(), name);
    int fd = ::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) Fail("List folder", child, errno);
    return std::make_unique<PosixFolder>(child, fd);
  }

  void MakeDeletable(const std::string& name) override {
    CheckEntryName(path(), name);
    // Deleting inside a folder needs write and search permission on it; a file's own mode does
    // not matter. The mode is changed through a descriptor of what the name is now, opened
    // without following a link.
    const std::string child = JoinPath(path(), name);
    Fd entry(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::string by_descriptor;
    if (entry.get() < 0) {
      if (errno == ENOTDIR || errno == ELOOP || errno == ENOENT) return;  // not a folder
      if (errno != EACCES) Fail("Inspect entry", child, errno);
      // A folder its owner may not read: O_PATH needs no permission, and the system's own
      // link of that descriptor names exactly the folder opened.
      entry.Reset(::openat(fd_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (entry.get() < 0) Fail("Inspect entry", child, errno);
      by_descriptor = "/proc/self/fd/" + std::to_string(entry.get());
    }
    struct stat st;
    if (::fstat(entry.get(), &st) != 0) Fail("Inspect entry", child, errno);
    if (!S_ISDIR(st.st_mode)) return;
    mode_t wanted = st.st_mode | S_IRWXU;
    if ((st.st_mode & 07777) == (wanted & 07777)) return;
    const int changed = by_descriptor.empty() ? ::fchmod(entry.get(), wanted & 07777)
                                              : ::chmod(by_descriptor.c_str(), wanted & 07777);
    if (changed != 0) Fail("Change permissions", child, errno);
  }

  void RemoveFile(const std::string& name) override {
    CheckEntryName(path(), name);
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0)
      Fail("Delete file", JoinPath(path(), name), errno);
  }

  void RemoveEmptyFolder(const std::string& name) override {
    CheckEntryName(path(), name);
    if (Kind(name) == EntryKind::kLink) Fail("Remove folder", JoinPath(path(), name), ENOTDIR);
    if (::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) != 0)
      Fail("Remove folder", JoinPath(path(), name), errno);
  }

  bool RemoveUnlessHeld(const std::string& name) override {
    CheckEntryName(path(), name);
    const std::string file = JoinPath(path(), name);
    Fd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) return false;
      Fail("Open file", file, errno);
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK || LocksUnsupported(errno)) return false;
      Fail("Lock file", file, errno);
    }
    // The file opened may have been renamed to its final name before the lock was taken;
    // only the file still under this name goes.
    struct stat opened, named;
    if (::fstat(fd.get(), &opened) != 0) Fail("Inspect file", file, errno);
    if (!S_ISREG(opened.st_mode)) return false;
    if (::fstatat(fd_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return false;
      Fail("Inspect file", file, errno);
    }
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return false;
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) {
      if (errno == ENOENT) return false;
      Fail("Delete file", file, errno);
    }
    return true;
  }

  std::optional<std::chrono::seconds> FileAge(const std::string& name) override {
    CheckEntryName(path(), name);
    struct stat st;
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return std::nullopt;
      Fail("Inspect entry", JoinPath(path(), name), errno);
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec);
  }

  bool Hold(bool wait) override {
    int locked;
    while ((locked = ::flock(fd_.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 &&
           errno == EINTR) {
    }
    if (locked == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (LocksUnsupported(errno)) return true;
    Fail("Lock folder", path(), errno);
  }

  std::string ReachingPath() override {
    // The kernel follows /proc/self/fd/N to the folder this descriptor opened, not to a name.
    const std::string through = "/proc/self/fd/" + std::to_string(fd_.get());
    struct stat opened;
    struct stat reached;
    if (::fstat(fd_.get(), &opened) == 0 && ::stat(through.c_str(), &reached) == 0 &&
        S_ISDIR(reached.st_mode) && opened.st_dev == reached.st_dev &&
        opened.st_ino == reached.st_ino)
      return through;
    return path();
  }

 private:
  Fd fd_;
};

class PosixFileSystem : public FileSystem {
 public:
  std::vector<DirEntry> List(const std::string& folder) override {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) Fail("List folder", folder, errno);
    std::vector<DirEntry> entries;
    for (;;) {
      errno = 0;
      struct dirent* entry = ::readdir(dir.get());
      if (!entry) {
        if (errno != 0) Fail("List folder", folder, errno);
        break;
      }
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      EntryKind kind = EntryKind::kOther;
      switch (entry->d_type) {
        case DT_REG:
          kind = EntryKind::kFile;
          break;
        case DT_DIR:
          kind = EntryKind::kFolder;
          break;
        case DT_LNK:
          kind = EntryKind::kLink;
          break;
        case DT_UNKNOWN: {
          struct stat st;
          if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            Fail("Inspect entry", JoinPath(folder, name), errno);
          kind = KindOfMode(st.st_mode);
          break;
        }
        default:
          break;
      }
      entries.push_back({std::move(name), kind});
    }
    return entries;
  }

  std::unique_ptr<OpenedFolder> OpenFolder(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) Fail("List folder", path, errno);
    return std::make_unique<PosixFolder>(path, fd);
  }

  EntryKind Kind(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return EntryKind::kMissing;
      Fail("Inspect entry", path, errno);
    }
    return KindOfMode(st.st_mode);
  }

  void MakeDeletable(const std::string& path) override {
    // Deleting inside a folder needs write and search permission on it.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) Fail("Inspect entry", path, errno);
    if (!S_ISDIR(st.st_mode)) return;
    mode_t wanted = st.st_mode | S_IRWXU;
    if ((st.st_mode & 07777) == (wanted & 07777)) return;
    if (::chmod(path.c_str(), wanted & 07777) != 0) Fail("Change permissions", path, errno);
  }

  void RemoveFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) Fail("Delete file", path, errno);
  }

  void RemoveEmptyFolder(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) Fail("Remove folder", path, errno);
  }

  void MakeFolderPath(const std::string& path) override {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) Fail("Create folder", path, error.value());
  }

  bool MakeFolder(const std::string& path) override {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (errno == EEXIST) return false;
    Fail("Create folder", path, errno);
  }

  std::string ResolvedPath(const std::string& path) override {
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(path.c_str(), nullptr), ::free);
    if (!resolved) Fail("Resolve path", path, errno);
    return resolved.get();
  }

  FileId Identity(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) Fail("Identify entry", path, errno);
    return FileId{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
  }

  bool OwnedByThisUser(const std::string& path) override {
    // One descriptor for the entry itself, a link included, so that its owner and its file
    // system are read from the same entry.
    Fd entry(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0) Fail("Read owner", path, errno);
    struct stat st;
    if (::fstat(entry.get(), &st) != 0) Fail("Read owner", path, errno);
    if (st.st_uid == ::geteuid()) return true;
    struct statfs info;
    if (::fstatfs(entry.get(), &info) != 0) Fail("Read owner", path, errno);
    return !KeepsOwners(info);
  }

  FileInfo Inspect(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) Fail("Inspect file", path, errno);
    if (!S_ISREG(st.st_mode)) Fail("Inspect file", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return FileInfo{static_cast<std::uint64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }

  CopiedData CopyData(const std::string& source, const std::string& destination,
                      std::uint64_t chunk_bytes, const CopyProgress& progress) override {
    // O_NONBLOCK keeps the open from waiting on a FIFO or a device; the check below refuses
    // anything but a regular file before a byte is read.
    Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) Fail("Open file", source, errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) Fail("Inspect file", source, errno);
    if (!S_ISREG(st.st_mode)) Fail("Open file", source, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    int flags = ::fcntl(in.get(), F_GETFL);
    if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);

    // Never through a link put at the name: that would write over whatever it points to.
    Fd out(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) Fail("Create file", destination, errno);
    struct stat made;
    if (::fstat(out.get(), &made) != 0) Fail("Inspect file", destination, errno);
    // Refused at once, not after writing 4 GiB of it.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const bool fat = OnFat(out.get());
    if (fat && size >= kFatFileSizeLimit) FailTooLargeForFat(source, destination, size);

    // Never a clone: a backup has blocks of its own (see DataCopy). Only the source's data is
    // copied and the holes between stay holes, so a sparse database
    // takes no more room than its data; the copy has the source's full size.
    const Holes holes = fat ? Holes::kFill : Holes::kKeep;
    Reserve(in.get(), out.get(), source, destination, size, holes);
    // Three threads beside this one: the source's digest, and the copy's read-back (a reader
    // and a digest). All are ended and joined when this returns or raises.
    ReadBack read_back(destination, &made);
    DigestThread digest(kCopyBufferBytes, kCopyBuffers);
    DataCopy data(in.get(), out.get(), source, destination, holes, chunk_bytes, progress, digest,
                  read_back);
    const std::uint64_t written_up_to = data.CopyAll();
    // Holes at the end, room reserved past a database cut short while it was copied, and a
    // database grown meanwhile (which the caller finds changed) all end the copy at the
    // source's size as it is now.
    struct stat now, written;
    if (::fstat(in.get(), &now) != 0) Fail("Inspect file", source, errno);
    if (::fstat(out.get(), &written) != 0) Fail("Inspect file", destination, errno);
    const std::uint64_t copied = std::max(written_up_to, static_cast<std::uint64_t>(now.st_size));
    data.DigestUpTo(copied);
    if (static_cast<std::uint64_t>(written.st_size) != copied &&
        ::ftruncate(out.get(), static_cast<off_t>(copied)) != 0)
      Fail("Write file", destination, errno);
    data.WaitForAll();
    FlushFile(out.get(), destination);
    ::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
    if (out.Close() != 0) Fail("Close file", destination, errno);
    read_back.Finish();
    std::string source_digest = digest.Finish();
    std::string read_back_digest = AwaitReadBack(read_back, copied, chunk_bytes, progress);
    // The name must still hold the file written and read back: the caller renames it next.
    struct stat named;
    if (::lstat(destination.c_str(), &named) != 0 || !SameFile(named, made))
      throw ReplacedWhileWritten(destination);
    return {copied, std::move(source_digest), std::move(read_back_digest)};
  }

  std::string ReadBackDigest(const std::string& path, std::uint64_t chunk_bytes,
                             const CopyProgress& progress) override {
    ReadBack read_back(path);
    read_back.Finish();
    return AwaitReadBack(read_back, 0, chunk_bytes, progress);
  }

  bool CloneInto(const std::string& source, const std::string& destination) override {
    Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) Fail("Open file", source, errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) Fail("Inspect file", source, errno);
    if (!S_ISREG(st.st_mode)) Fail("Open file", source, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    Fd out(::open(destination.c_str(), O_WRONLY | O_CLOEXEC));
    if (out.get() < 0) Fail("Open file", destination, errno);
    if (::ioctl(out.get(), FICLONE, in.get()) != 0) {
      const int error = errno;
      if (error == EOPNOTSUPP || error == ENOTTY || error == EXDEV || error == EINVAL ||
          error == ENOSYS || error == EPERM)
        return false;
      Fail("Clone file", source + "\" to \"" + destination, error);
    }
    FlushFile(out.get(), destination);
    if (out.Close() != 0) Fail("Close file", destination, errno);
    return true;
  }

  bool OpenElsewhere(const std::string& path) override {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) Fail("Open file", path, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) Fail("Inspect file", path, errno);
    // A write lease is granted only while no other descriptor or map has the file open, in
    // any process; it is given back at once.
    if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0) {
      ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
      return false;
    }
    const int error = errno;
    if (OpenByAnotherProcess(st)) return true;
    // Refused for an open that /proc does not show this user (another user's process): it is
    // one elsewhere, unless this process holds the file itself, which refuses it as well.
    if (error == EAGAIN || error == EBUSY)
      return !ProcessHasOpen("/proc/self", st, std::to_string(fd.get()));
    // Not this user's file, or a file system without leases: what /proc shows.
    return false;
  }

  void Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) Fail("Rename file", from + "\" to \"" + to, errno);
    FlushFolder(ParentFolder(to));
  }

  std::unique_ptr<FileHold> CreateHeldFile(const std::string& path) override {
    // Between the creation and the lock, another process may take the new file for abandoned
    // and remove it: then it is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) return nullptr;
        Fail("Create file", path, errno);
      }
      auto hold = std::make_unique<PosixHold>(fd);
      int locked;
      while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
      if (locked != 0 && LocksUnsupported(errno)) return hold;
      struct stat st;
      if (locked != 0 || ::fstat(fd, &st) != 0) {
        int error = errno;
        ::unlink(path.c_str());  // made just now, and of no use
        Fail(locked != 0 ? "Lock file" : "Inspect file", path, error);
      }
      if (st.st_nlink > 0) return hold;
    }
    Fail("Create file", path, ENOENT);
  }

  bool RemoveUnlessHeld(const std::string& path) override {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) return false;
      Fail("Open file", path, errno);
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK || LocksUnsupported(errno)) return false;
      Fail("Lock file", path, errno);
    }
    // The file opened may have been renamed to its final name before the lock was taken;
    // only the file still under this name goes.
    struct stat opened, named;
    if (::fstat(fd.get(), &opened) != 0) Fail("Inspect file", path, errno);
    if (::lstat(path.c_str(), &named) != 0) {
      if (errno == ENOENT) return false;
      Fail("Inspect file", path, errno);
    }
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return false;
    if (::unlink(path.c_str()) != 0) {
      if (errno == ENOENT) return false;
      Fail("Delete file", path, errno);
    }
    return true;
  }

  std::optional<std::string> ReadFile(const std::string& path, std::uint64_t max_bytes) override {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      Fail("Open file", path, errno);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) Fail("Inspect file", path, errno);
    if (!S_ISREG(st.st_mode)) Fail("Open file", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) Fail("Read file", path, EFBIG);
    std::string content;
    char buffer[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail("Read file", path, errno);
      }
      if (n == 0) return content;
      content.append(buffer, static_cast<size_t>(n));
      if (content.size() > max_bytes) Fail("Read file", path, EFBIG);
    }
  }

  std::string ReadHead(const std::string& path, std::size_t bytes) override {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) Fail("Open file", path, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) Fail("Inspect file", path, errno);
    if (!S_ISREG(st.st_mode)) Fail("Open file", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    std::string head(bytes, '\0');
    std::size_t done = 0;
    while (done < bytes) {
      const ssize_t n =
          ::pread(fd.get(), head.data() + done, bytes - done, static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail("Read file", path, errno);
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    head.resize(done);
    return head;
  }

  void WriteFileAtomically(const std::string& path, const std::string& content) override {
    // The temporary file and its rename go through one descriptor of the folder, so both land
    // in the same folder whatever its path comes to name meanwhile. Made exclusively under a
    // fresh name, never through a link: a name planted by another user is skipped, not used.
    const std::string folder = ParentFolder(path);
    const std::string name = BaseName(path);
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) Fail("Open folder", folder, errno);
    std::string temporary;
    Fd fd(-1);
    for (int attempt = 0; attempt < kTemporaryNameAttempts && fd.get() < 0; ++attempt) {
      temporary = TemporaryName(name, kTemporarySuffix);
      fd.Reset(::openat(dir.get(), temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (fd.get() < 0 && errno != EEXIST) Fail("Create file", JoinPath(folder, temporary), errno);
    }
    if (fd.get() < 0) Fail("Create file", JoinPath(folder, temporary), EEXIST);
    try {
      WriteAll(fd.get(), content.data(), content.size(), JoinPath(folder, temporary));
      if (::fsync(fd.get()) != 0) Fail("Flush file", JoinPath(folder, temporary), errno);
      if (fd.Close() != 0) Fail("Close file", JoinPath(folder, temporary), errno);
      if (::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0)
        Fail("Replace file", path, errno);
    } catch (const Failure&) {
      ::unlinkat(dir.get(), temporary.c_str(), 0);
      throw;
    }
    int error;
    do {
      error = ::fsync(dir.get()) == 0 ? 0 : errno;
    } while (error == EINTR);
    if (error != 0 && error != EINVAL) Fail("Flush folder", folder, error);
  }

  void Append(const std::string& path, const std::string& text) override {
    // Never through a link, and not blocking on a FIFO put in the file's place.
    Fd fd(::open(path.c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0666));
    if (fd.get() < 0) {
      if (errno == ELOOP)
        throw ProgramFailure("Open file", {path}, SystemError::kAccessDenied,
                             "it is a link, which is never written through");
      Fail("Open file", path, errno);
    }
    // Only a plain file of this user's own, named once: another user's file, or a second name
    // for one (a hard link planted in a folder others can write), is not written to.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) Fail("Inspect file", path, errno);
    if (!S_ISREG(st.st_mode))
      throw ProgramFailure("Open file", {path}, SystemError::kAccessDenied,
                           "it is not a plain file");
    if (st.st_uid != ::geteuid())
      throw ProgramFailure(
          "Open file", {path}, SystemError::kAccessDenied,
          "it belongs to another user (user id " + std::to_string(st.st_uid) + ")");
    if (st.st_nlink > 1)
      throw ProgramFailure("Open file", {path}, SystemError::kAccessDenied,
                           "it has " + std::to_string(st.st_nlink) + " names (hard links)");
    WriteAll(fd.get(), text.data(), text.size(), path);
    if (fd.Close() != 0) Fail("Close file", path, errno);
  }
};

}  // namespace

FileSystem& RealFileSystem() {
  static PosixFileSystem file_system;
  return file_system;
}
