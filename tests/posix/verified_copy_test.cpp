// A verified copy on real file systems: its digests against sha256sum's, a read-back that
// reaches the disk beneath the page cache, clones where the file system makes them, whether
// another process has a file open, and a copy ended by its progress. The loop mounts and the
// other users need root; those tests are skipped without.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "loop_mount.h"
#include "platform/file_system.h"
#include "platform/sha256.h"
#include "temp_dir.h"
#include "test_shell.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// What sha256sum prints for the file; empty when it cannot be run.
std::string Sha256sum(const std::string& path) {
  std::FILE* pipe = ::popen(("sha256sum " + Quoted(path) + " 2>/dev/null").c_str(), "r");
  if (!pipe) return {};
  char digest[65] = {};
  const size_t n = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return n == 64 ? std::string(digest, 64) : std::string();
}

// Cheap bytes that nothing compresses, for files of hundreds of MiB.
std::string Noise(size_t size, std::uint32_t seed) {
  std::string data(size, '\0');
  std::uint32_t x = seed | 1;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    std::memcpy(&data[i], &x, 4);
  }
  return data;
}

// A file of the given size holding data only in its pieces; holes elsewhere.
struct Layout {
  std::uint64_t size;
  std::vector<std::pair<std::uint64_t, std::string>> pieces;
};
void WriteLayout(const std::string& path, const Layout& layout) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  for (const auto& [offset, data] : layout.pieces)
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(data.size()));
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(layout.size)), 0);
  ::close(fd);
}

// The threads of this process, now.
int ThreadCount() {
  return static_cast<int>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Whether a descriptor of this process refers to the file at path (by device and inode).
bool OpenHere(const std::string& path) {
  struct stat file;
  if (::stat(path.c_str(), &file) != 0) return false;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    struct stat open;
    if (::stat(entry.path().c_str(), &open) == 0 && open.st_dev == file.st_dev &&
        open.st_ino == file.st_ino)
      return true;
  }
  return false;
}

// Another process that does something to a file, then waits until the object goes (or Release).
class Holder {
 public:
  // what runs in the child (only system calls: the child of a threaded process); uid, when
  // not -1, is the user it runs as. It says it is done through a pipe.
  Holder(const std::function<bool()>& what, uid_t uid = static_cast<uid_t>(-1)) {
    int ready[2], stop[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      // A process that changed its user is hidden in /proc from that user, unlike one that
      // the user started: made visible again.
      if (uid != static_cast<uid_t>(-1) &&
          (::setgid(65534) != 0 || ::setuid(uid) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0))
        ::_exit(3);
      const char ok = what() ? '1' : '0';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(4);
      char byte;
      while (::read(stop[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    char ok = 0;
    holding_ = ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
  }
  ~Holder() { Release(); }
  bool holding() const { return holding_; }
  void Release() {
    if (stop_ >= 0) ::close(stop_);
    stop_ = -1;
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  int stop_ = -1;
  bool holding_ = false;
};

// OpenElsewhere as the user uid, in a child process: 1 open elsewhere, 0 not, 2 it raised.
int OpenElsewhereAs(uid_t uid, const std::string& path) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(uid) != 0) ::_exit(3);
    try {
      ::_exit(RealFileSystem().OpenElsewhere(path) ? 1 : 0);
    } catch (...) {
      ::_exit(2);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#define REQUIRE_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root"

}  // namespace

TEST(VerifiedCopyTest, DigestsAreThoseSha256sumGivesOfTheSourceAndTheCopy) {
  TempDir dir;
  if (Sha256sum(dir.Write("probe", "abc")) !=
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
    GTEST_SKIP() << "no sha256sum";
  const std::string block = Noise(8 * kMiB, 1);
  // Larger than the copy's write-behind, so parts are read back while the copy goes on.
  const std::string large = Noise(96 * kMiB, 2);
  struct Case {
    const char* name;
    Layout layout;
    std::uint64_t chunk_bytes;
  };
  const Case cases[] = {
      {"one byte", {1, {{0, "v"}}}, 8 * kMiB},
      {"holes only", {9 * kMiB + 1, {}}, 8 * kMiB},
      {"exactly one chunk", {block.size(), {{0, block}}}, block.size()},
      {"a hole at the start", {16 * kMiB, {{8 * kMiB, block}}}, kMiB},
      {"a hole in the middle", {20 * kMiB + 3, {{0, block}, {12 * kMiB + 3, block}}}, kMiB},
      {"a hole at the end", {40 * kMiB, {{0, block}}}, kMiB},
      {"200 MiB with a hole between",
       {200 * kMiB + 5, {{0, large}, {104 * kMiB, large}}},
       8 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = dir / "source";
    const std::string copy = dir / "copy";
    WriteLayout(source, c.layout);
    const std::string expected = Sha256sum(source);
    const CopiedData copied = RealFileSystem().CopyData(source, copy, c.chunk_bytes, nullptr);
    EXPECT_EQ(copied.bytes, c.layout.size);
    EXPECT_EQ(copied.sha256, expected);
    EXPECT_EQ(copied.read_back_sha256, expected);
    EXPECT_EQ(Sha256sum(copy), expected);
    EXPECT_EQ(RealFileSystem().ReadBackDigest(copy, c.chunk_bytes, nullptr), expected);
  }
}

TEST(VerifiedCopyTest, AProgressThatThrowsLeavesNoThreadRunningAndNoDescriptorOpen) {
  TempDir dir;
  // Past the write-behind: the read-back runs beside the copy from its first 128 MiB on.
  const std::string source = dir.Write("source", Noise(200 * kMiB, 3));
  const std::string copy = dir / "copy";
  std::vector<std::uint64_t> calls;
  RealFileSystem().CopyData(source, copy, 8 * kMiB, [&](std::uint64_t n) { calls.push_back(n); });
  ASSERT_GT(calls.size(), 10u);
  const std::uint64_t size = 200 * kMiB;
  ASSERT_EQ(calls.back(), 2 * size);
  const int threads = ThreadCount();
  struct Stop {};
  struct Case {
    const char* name;
    std::function<bool(std::uint64_t)> stops;
  };
  const Case cases[] = {
      {"at the first chunk", [](std::uint64_t) { return true; }},
      {"half way through the copy", [&](std::uint64_t so_far) { return so_far >= size / 2; }},
      {"with half of it read back", [&](std::uint64_t so_far) { return so_far >= size * 3 / 2; }},
      {"at the read-back's end", [&](std::uint64_t so_far) { return so_far == 2 * size; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(RealFileSystem().CopyData(source, copy, 8 * kMiB,
                                           [&](std::uint64_t so_far) {
                                             if (c.stops(so_far)) throw Stop{};
                                           }),
                 Stop);
    EXPECT_EQ(ThreadCount(), threads) << "a thread of the copy still runs";
    EXPECT_FALSE(OpenHere(copy)) << "the copy is still open";
    EXPECT_FALSE(OpenHere(source)) << "the source is still open";
  }
  EXPECT_THROW(RealFileSystem().ReadBackDigest(source, kMiB, [](std::uint64_t) { throw Stop{}; }),
               Stop);
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_FALSE(OpenHere(source));
}

TEST(VerifiedCopyTest, TheReadBackSeesTheDiskBeneathThePageCache) {
  REQUIRE_ROOT();
  TempDir dir;
  LoopMount mount("ext4", dir / "image", dir / "mnt");
  if (!mount.mounted()) GTEST_SKIP() << mount.error();
  const std::string path = dir / "mnt/database.vrk";
  const std::string data = Noise(256 * 1024, 4);
  RealFileSystem().WriteFileAtomically(path, data);
  std::string error;
  const std::int64_t physical = PhysicalStart(path, &error);
  ASSERT_GE(physical, 0) << error;
  ASSERT_TRUE(ReadWhole(path) == data) << "the file is in the page cache";
  // One byte changed in the image, beneath the file system: the disk now holds other data
  // than the page cache.
  const off_t changed_at = 100000;
  std::string on_disk = data;
  on_disk[changed_at] = static_cast<char>(~on_disk[changed_at]);
  int image = ::open((dir / "image").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(image, 0);
  ASSERT_EQ(::pwrite(image, &on_disk[changed_at], 1, physical + changed_at), 1);
  ASSERT_EQ(::fsync(image), 0);
  ::close(image);
  ASSERT_TRUE(ReadWhole(path) == data) << "an ordinary read still gets the cached bytes";
  Sha256 disk;
  disk.Update(on_disk.data(), on_disk.size());
  EXPECT_EQ(RealFileSystem().ReadBackDigest(path, kMiB, nullptr), disk.HexDigest())
      << "the read-back came from the cache";
}

TEST(VerifiedCopyTest, ACopyOnFuseIsReadBackFromItsDaemonNotFromThePageCache) {
#ifndef VRK_FLIP_FS
  GTEST_SKIP() << "built without libfuse3";
#else
  REQUIRE_ROOT();
  TempDir dir;
  const std::string backing = dir.MakeFolder("backing");
  const std::string mnt = dir.MakeFolder("mnt");
  // The copy's reads come back with the byte at this offset inverted; only the read-back reads.
  const off_t flip_at = 3 * 1000 * 1000 + 7;
  if (!::Run(std::string(VRK_FLIP_FS) + " " + Quoted(backing) + " " + Quoted(mnt) +
             " --pattern=copy --offset=" + std::to_string(flip_at)))
    GTEST_SKIP() << "cannot mount a FUSE file system here";
  struct Unmount {
    std::string folder;
    ~Unmount() {
      if (!::Run("fusermount3 -u " + Quoted(folder))) ::umount2(folder.c_str(), MNT_DETACH);
    }
  } unmount{mnt};
  const std::string data = Noise(5 * kMiB + 3, 7);
  const std::string source = dir.Write("source", data);
  std::string flipped = data;
  flipped[flip_at] = static_cast<char>(~flipped[flip_at]);
  Sha256 written, read_back;
  written.Update(data.data(), data.size());
  read_back.Update(flipped.data(), flipped.size());
  const std::string written_digest = written.HexDigest();
  const std::string read_back_digest = read_back.HexDigest();

  const CopiedData copied = RealFileSystem().CopyData(source, mnt + "/copy", kMiB, nullptr);
  EXPECT_EQ(copied.bytes, data.size());
  EXPECT_EQ(copied.sha256, written_digest);
  EXPECT_EQ(copied.read_back_sha256, read_back_digest)
      << "the copy's read-back did not reach the daemon";
  EXPECT_EQ(RealFileSystem().ReadBackDigest(mnt + "/copy", kMiB, nullptr), read_back_digest);
#endif
}

TEST(VerifiedCopyTest, ClonesOnXfsAndBtrfsAndNotWhereTheFileSystemCannot) {
  REQUIRE_ROOT();
  struct Case {
    const char* type;
    bool clones;
  };
  const Case cases[] = {{"xfs", true}, {"btrfs", true}, {"ext4", false}, {"tmpfs", false}};
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TempDir dir;
    std::unique_ptr<LoopMount> loop;
    bool tmpfs_mounted = false;
    const std::string mnt = dir / "mnt";
    if (std::string(c.type) == "tmpfs") {
      fs::create_directories(mnt);
      tmpfs_mounted = ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64m") == 0;
      if (!tmpfs_mounted) {
        skipped += "; cannot mount a tmpfs";
        continue;
      }
    } else {
      loop = std::make_unique<LoopMount>(c.type, dir / "image", mnt);
      if (!loop->mounted()) {
        skipped += "; " + loop->error();
        continue;
      }
    }
    const std::string data = Random(8u << 20, 5);
    const std::string source = mnt + "/database.vrk";
    const std::string clone = mnt + "/clone.vrk";
    RealFileSystem().WriteFileAtomically(source, data);
    auto hold = RealFileSystem().CreateHeldFile(clone);
    ASSERT_TRUE(hold);
    EXPECT_EQ(RealFileSystem().CloneInto(source, clone), c.clones);
    if (c.clones) {
      EXPECT_TRUE(ReadWhole(clone) == data) << "the clone differs";
      const Extents extents = ExtentsOf(clone);
      EXPECT_EQ(extents.error, "");
      EXPECT_GT(extents.shared, 0) << "of " << extents.total << " extents: none shared";
    } else {
      EXPECT_EQ(fs::file_size(clone), 0u) << "the destination changed";
    }
    EXPECT_TRUE(ReadWhole(source) == data) << "the source changed";
    hold.reset();
    if (tmpfs_mounted) ::umount2(mnt.c_str(), MNT_DETACH);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped.substr(2);
}

TEST(VerifiedCopyTest, OpenElsewhereSeesAnotherProcessesDescriptorOrMapUntilItLetsGo) {
  TempDir dir;
  const std::string path = dir.Write("database.vrk", Noise(64 * 1024, 6));
  FileSystem& real = RealFileSystem();
  EXPECT_FALSE(real.OpenElsewhere(path)) << "nobody has it open";
  {
    // This process's own descriptors do not count.
    const int own = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(real.OpenElsewhere(path));
    ::close(own);
  }
  const char* file = path.c_str();
  struct Case {
    const char* name;
    std::function<bool()> hold;
  };
  const Case cases[] = {
      {"open for reading", [file] { return ::open(file, O_RDONLY) >= 0; }},
      {"open for writing", [file] { return ::open(file, O_WRONLY) >= 0; }},
      {"mapped, its descriptor closed",
       [file] {
         const int fd = ::open(file, O_RDONLY);
         const bool mapped =
             fd >= 0 && ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) != MAP_FAILED;
         ::close(fd);
         return mapped;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder holder(c.hold);
    ASSERT_TRUE(holder.holding());
    EXPECT_TRUE(real.OpenElsewhere(path));
    holder.Release();
    EXPECT_FALSE(real.OpenElsewhere(path)) << "the holder has ended";
  }
  EXPECT_THROW(real.OpenElsewhere(dir / "missing"), Failure);
}

TEST(VerifiedCopyTest, OpenElsewhereAsAUserWhoCannotTakeALeaseLooksInProc) {
  REQUIRE_ROOT();
  const struct passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const uid_t uid = nobody->pw_uid;
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  // Root's file, which nobody may read but not lease: only the owner (or CAP_LEASE) may.
  const std::string path = dir.Write("database.vrk", "data");
  ::chmod(path.c_str(), 0644);
  const char* file = path.c_str();
  EXPECT_EQ(OpenElsewhereAs(uid, path), 0) << "nobody has it open";
  struct Case {
    const char* name;
    std::function<bool()> hold;
  };
  const Case cases[] = {
      {"a descriptor", [file] { return ::open(file, O_RDONLY) >= 0; }},
      {"a map",
       [file] {
         const int fd = ::open(file, O_RDONLY);
         const bool mapped =
             fd >= 0 && ::mmap(nullptr, 4, PROT_READ, MAP_SHARED, fd, 0) != MAP_FAILED;
         ::close(fd);
         return mapped;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A process of the same user, whose descriptors and maps /proc shows that user.
    Holder holder(c.hold, uid);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(OpenElsewhereAs(uid, path), 1);
    holder.Release();
    EXPECT_EQ(OpenElsewhereAs(uid, path), 0) << "the holder has ended";
  }
}
