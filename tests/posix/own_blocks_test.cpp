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
#include "loop_mount.h"
#include "platform/file_system.h"
#include "temp_dir.h"
#include "test_shell.h"

namespace fs = std::filesystem;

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
