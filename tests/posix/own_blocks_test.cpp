// A backup never shares blocks with the database it copies: on XFS and btrfs, where files can
// share blocks (a reflink clone, or the kernel's copy_file_range), one bad block would take the
// database and every backup at once. Each file system in an image file of its own, on a loop
// device; skipped where this machine cannot make or mount one.
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "backup/mod_file_copy.h"
#include "fake_clock.h"
#include "platform/file_system.h"
#include "temp_dir.h"
#include "test_shell.h"

namespace fs = std::filesystem;

namespace {

// A file system of the given type in an image file, mounted on a loop device for the life of
// the object.
class LoopMount {
 public:
  LoopMount(const std::string& type, const std::string& image, const std::string& folder)
      : folder_(folder) {
    fs::create_directories(folder);
    if (!Run("command -v mkfs." + type)) {
      error_ = "mkfs." + type + " is not installed";
    } else if (!Run("truncate -s 512M " + Quoted(image) + " && mkfs." + type + " -q " +
                    Quoted(image))) {
      error_ = "mkfs." + type + " failed";
    } else if (!Run("mount -o loop " + Quoted(image) + " " + Quoted(folder))) {
      error_ = "cannot mount " + type + " on a loop device here";
    } else {
      mounted_ = true;
    }
  }
  ~LoopMount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

// The extents of a file as the file system maps them; how many there are and how many of them
// it shares with another file.
struct Extents {
  int total = 0;
  int shared = 0;
  std::string error;
};
Extents ExtentsOf(const std::string& path) {
  Extents extents;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {0, 0, std::strerror(errno)};
  constexpr unsigned kMax = 512;
  std::vector<char> buffer(sizeof(fiemap) + kMax * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kMax;
  if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
    extents.error = std::strerror(errno);
  } else {
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      ++extents.total;
      if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) ++extents.shared;
    }
  }
  ::close(fd);
  return extents;
}

}  // namespace

TEST(OwnBlocksTest, ABackupSharesNoBlockWithTheDatabaseOnFileSystemsThatCouldShare) {
  std::string skipped;
  for (const char* type : {"xfs", "btrfs"}) {
    SCOPED_TRACE(type);
    TempDir dir;
    LoopMount mount(type, dir / "image", dir / "mnt");
    if (!mount.mounted()) {
      skipped += std::string(skipped.empty() ? "" : "; ") + mount.error();
      continue;
    }
    // The database and its backups on one file system, as on a machine with one data disk.
    const std::string data = Random(24u << 20, 7);
    const std::string database = dir / "mnt/database.vrk";
    RealFileSystem().WriteFileAtomically(database, data);
    RealFileSystem().MakeFolder(dir / "mnt/AutoBackup_12-22-2026_12-01-00-AM");
    const std::string copy = dir / "mnt/AutoBackup_12-22-2026_12-01-00-AM/database.vrk";
    FakeClock clock;
    ASSERT_EQ(CopySingleFile(database, copy, 0, RealFileSystem(), clock, nullptr).failure,
              std::nullopt);
    EXPECT_TRUE(ReadWhole(copy) == data) << "the copy differs";
    const Extents extents = ExtentsOf(copy);
    ASSERT_EQ(extents.error, "");
    ASSERT_GT(extents.total, 0);
    EXPECT_EQ(extents.shared, 0) << "of " << extents.total << " extents of the copy";
    EXPECT_EQ(ExtentsOf(database).shared, 0) << "the database shares its blocks";
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}
