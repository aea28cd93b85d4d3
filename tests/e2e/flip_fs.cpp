// A FUSE file system for the end-to-end tests: a passthrough of a backing folder that flips one
// byte of what it returns for reads of the files whose name matches a pattern, as a disk or a
// cable that damages data would. Every open is direct_io, so the kernel's page cache never
// answers a read in its place and every read, O_DIRECT ones included, comes here.
//
//   vrk_flip_fs BACKING MOUNTPOINT --pattern=GLOB [--from=N] [--offset=BYTES] [--fail]
//               [--log=FILE] [FUSE options, e.g. -f]
//
// GLOB is matched (fnmatch, with the extended forms such as "@(a|b)" and "!(a)") against the
// file's name, or, when it holds a "/", against its path under the mount point without the
// leading "/". One byte of a read of a matching file is flipped (XOR 0xff): the byte at file
// offset BYTES where the read covers it, or without --offset the first byte of each read. Such
// reads are counted from 1 over the mount's life, and only the Nth on are changed (--from, 1
// unless given): with --from=2 a copy's first read of the byte is right and every later one
// wrong. Each flip is a line "PATH OFFSET" in the log file, so a test can tell that the fault
// was made. With --fail such a read fails with EIO instead, as a disk with a bad sector's does,
// and its line is "PATH OFFSET EIO".
#define FUSE_USE_VERSION 35

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <fuse.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct Options {
  const char* pattern = nullptr;
  const char* from = nullptr;
  const char* offset = nullptr;
  const char* log = nullptr;
  int fail = 0;
};

const fuse_opt kOptionSpecs[] = {
    {"--pattern=%s", offsetof(Options, pattern), 0}, {"--from=%s", offsetof(Options, from), 0},
    {"--offset=%s", offsetof(Options, offset), 0},   {"--log=%s", offsetof(Options, log), 0},
    {"--fail", offsetof(Options, fail), 1},          FUSE_OPT_END,
};

// What the mounted file system works with; set once before the mount.
struct State {
  int backing = -1;  // the backing folder, every call relative to it
  std::string pattern;
  bool whole_path = false;
  std::uint64_t from = 1;
  bool at_offset = false;
  std::uint64_t offset = 0;
  bool fail = false;  // the reads that would be flipped fail with EIO instead
  std::FILE* log = nullptr;
  std::mutex log_mutex;
  std::atomic<std::uint64_t> matching_reads{0};
};
State state;

// The path relative to the backing folder: "." for the root.
const char* Relative(const char* path) {
  while (*path == '/') ++path;
  return *path ? path : ".";
}

bool Matches(const char* path) {
  const char* relative = Relative(path);
  if (state.whole_path)
    return fnmatch(state.pattern.c_str(), relative, FNM_PATHNAME | FNM_EXTMATCH) == 0;
  const char* slash = std::strrchr(relative, '/');
  return fnmatch(state.pattern.c_str(), slash ? slash + 1 : relative, FNM_EXTMATCH) == 0;
}

int Errno(int result) {
  return result < 0 ? -errno : result;
}

int GetAttr(const char* path, struct stat* info, fuse_file_info* file) {
  if (file) return Errno(fstat(static_cast<int>(file->fh), info));
  return Errno(fstatat(state.backing, Relative(path), info, AT_SYMLINK_NOFOLLOW));
}

int Access(const char* path, int mask) {
  return Errno(faccessat(state.backing, Relative(path), mask, AT_SYMLINK_NOFOLLOW));
}

int ReadLink(const char* path, char* buffer, size_t size) {
  ssize_t length = readlinkat(state.backing, Relative(path), buffer, size - 1);
  if (length < 0) return -errno;
  buffer[length] = '\0';
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  int fd = openat(state.backing, Relative(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    int error = errno;
    close(fd);
    return -error;
  }
  while (dirent* entry = readdir(dir)) {
    struct stat info = {};
    info.st_ino = entry->d_ino;
    info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &info, 0, static_cast<fuse_fill_dir_flags>(0))) break;
  }
  closedir(dir);
  return 0;
}

int MakeNode(const char* path, mode_t mode, dev_t device) {
  return Errno(mknodat(state.backing, Relative(path), mode, device));
}
int MakeDir(const char* path, mode_t mode) {
  return Errno(mkdirat(state.backing, Relative(path), mode));
}
int Unlink(const char* path) {
  return Errno(unlinkat(state.backing, Relative(path), 0));
}
int RemoveDir(const char* path) {
  return Errno(unlinkat(state.backing, Relative(path), AT_REMOVEDIR));
}
int Symlink(const char* target, const char* path) {
  return Errno(symlinkat(target, state.backing, Relative(path)));
}
int Rename(const char* from, const char* to, unsigned int flags) {
  return Errno(renameat2(state.backing, Relative(from), state.backing, Relative(to), flags));
}
int Link(const char* from, const char* to) {
  return Errno(linkat(state.backing, Relative(from), state.backing, Relative(to), 0));
}
int Chmod(const char* path, mode_t mode, fuse_file_info* file) {
  if (file) return Errno(fchmod(static_cast<int>(file->fh), mode));
  return Errno(fchmodat(state.backing, Relative(path), mode, 0));
}
int Chown(const char* path, uid_t user, gid_t group, fuse_file_info* file) {
  if (file) return Errno(fchown(static_cast<int>(file->fh), user, group));
  return Errno(fchownat(state.backing, Relative(path), user, group, AT_SYMLINK_NOFOLLOW));
}
int Truncate(const char* path, off_t size, fuse_file_info* file) {
  if (file) return Errno(ftruncate(static_cast<int>(file->fh), size));
  int fd = openat(state.backing, Relative(path), O_WRONLY);
  if (fd < 0) return -errno;
  int result = Errno(ftruncate(fd, size));
  close(fd);
  return result;
}
int Utimens(const char* path, const timespec times[2], fuse_file_info* file) {
  if (file) return Errno(futimens(static_cast<int>(file->fh), times));
  return Errno(utimensat(state.backing, Relative(path), times, AT_SYMLINK_NOFOLLOW));
}

// O_DIRECT is the kernel's business on this side; the backing file is opened without it, as
// the direct_io open already keeps this mount's cache out.
int OpenFlags(int flags) {
  return flags & ~O_DIRECT;
}

int Create(const char* path, mode_t mode, fuse_file_info* file) {
  int fd = openat(state.backing, Relative(path), OpenFlags(file->flags) | O_CREAT, mode);
  if (fd < 0) return -errno;
  file->fh = static_cast<std::uint64_t>(fd);
  file->direct_io = 1;
  return 0;
}
int Open(const char* path, fuse_file_info* file) {
  int fd = openat(state.backing, Relative(path), OpenFlags(file->flags));
  if (fd < 0) return -errno;
  file->fh = static_cast<std::uint64_t>(fd);
  file->direct_io = 1;
  return 0;
}

// Flips the chosen byte of what a read of a matching file returns, and logs it.
// Flips the byte of a matching read that is due, or with --fail tells that the read is to
// fail; false when the read goes through.
bool Flip(const char* path, char* data, std::size_t length, off_t at) {
  std::uint64_t start = static_cast<std::uint64_t>(at);
  std::uint64_t index = 0;
  if (state.at_offset) {
    if (state.offset < start || state.offset >= start + length) return false;
    index = state.offset - start;
  }
  if (state.matching_reads.fetch_add(1) + 1 < state.from) return false;
  if (!state.fail) data[index] = static_cast<char>(data[index] ^ 0xff);
  if (state.log) {
    std::lock_guard<std::mutex> lock(state.log_mutex);
    std::fprintf(state.log, "%s %llu%s\n", path, static_cast<unsigned long long>(start + index),
                 state.fail ? " EIO" : "");
    std::fflush(state.log);
  }
  return state.fail;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  ssize_t length = pread(static_cast<int>(file->fh), buffer, size, offset);
  if (length < 0) return -errno;
  if (length > 0 && Matches(path) && Flip(path, buffer, static_cast<std::size_t>(length), offset))
    return -EIO;
  return static_cast<int>(length);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  ssize_t length = pwrite(static_cast<int>(file->fh), buffer, size, offset);
  return length < 0 ? -errno : static_cast<int>(length);
}

int StatFs(const char*, struct statvfs* info) {
  return Errno(fstatvfs(state.backing, info));
}

int Release(const char*, fuse_file_info* file) {
  close(static_cast<int>(file->fh));
  return 0;
}

int Fsync(const char*, int data_only, fuse_file_info* file) {
  int fd = static_cast<int>(file->fh);
  return Errno(data_only ? fdatasync(fd) : fsync(fd));
}

int Fallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* file) {
  return Errno(fallocate(static_cast<int>(file->fh), mode, offset, length));
}

void* Init(fuse_conn_info*, fuse_config* config) {
  // The backing file system's inode numbers, so that a program tells files apart by them.
  config->use_ino = 1;
  // Nothing cached: every lookup and attribute comes from the backing folder as it is now,
  // changes made there directly included.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  config->direct_io = 1;
  return nullptr;
}

fuse_operations Operations() {
  fuse_operations ops = {};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.access = Access;
  ops.readlink = ReadLink;
  ops.readdir = ReadDir;
  ops.mknod = MakeNode;
  ops.mkdir = MakeDir;
  ops.unlink = Unlink;
  ops.rmdir = RemoveDir;
  ops.symlink = Symlink;
  ops.rename = Rename;
  ops.link = Link;
  ops.chmod = Chmod;
  ops.chown = Chown;
  ops.truncate = Truncate;
  ops.utimens = Utimens;
  ops.create = Create;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.statfs = StatFs;
  ops.release = Release;
  ops.fsync = Fsync;
  ops.fallocate = Fallocate;
  return ops;
}

bool ParseCount(const char* text, std::uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
  value = parsed;
  return true;
}

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s BACKING MOUNTPOINT --pattern=GLOB [--from=N] [--offset=BYTES] "
               "[--fail] [--log=FILE] [FUSE options]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage(argv[0]);
  const char* backing = argv[1];
  // The backing folder is this program's own argument; FUSE sees the rest.
  argv[1] = argv[0];
  fuse_args args = FUSE_ARGS_INIT(argc - 1, argv + 1);
  Options options;
  if (fuse_opt_parse(&args, &options, kOptionSpecs, nullptr) != 0) return Usage(argv[0]);
  if (!options.pattern || !*options.pattern) return Usage(argv[0]);
  state.pattern = options.pattern;
  state.fail = options.fail != 0;
  state.whole_path = state.pattern.find('/') != std::string::npos;
  if (options.from && (!ParseCount(options.from, state.from) || state.from == 0)) {
    std::fprintf(stderr, "%s: --from wants a count from 1 on\n", argv[0]);
    return 2;
  }
  if (options.offset) {
    if (!ParseCount(options.offset, state.offset)) {
      std::fprintf(stderr, "%s: --offset wants a byte offset\n", argv[0]);
      return 2;
    }
    state.at_offset = true;
  }
  if (options.log) {
    state.log = std::fopen(options.log, "a");
    if (!state.log) {
      std::fprintf(stderr, "%s: %s: %s\n", argv[0], options.log, std::strerror(errno));
      return 1;
    }
  }
  state.backing = open(backing, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (state.backing < 0) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], backing, std::strerror(errno));
    return 1;
  }
  fuse_operations ops = Operations();
  int status = fuse_main(args.argc, args.argv, &ops, nullptr);
  fuse_opt_free_args(&args);
  return status;
}
