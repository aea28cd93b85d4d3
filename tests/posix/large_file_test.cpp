// Large and sparse databases on real file systems: a FAT32 volume through FUSE, which cannot
// hold a file of 4 GiB, and small tmpfs mounts that a sparse database fits only with its
// holes kept.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include "backup/mod_file_copy.h"
#include "engine_fixture.h"
#include "test_shell.h"

namespace fs = std::filesystem;

namespace {

// A folder with a file system of its own for the life of the object; mounted() false, with
// the reason in error(), where this machine cannot mount one.
class Mount {
 public:
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 protected:
  Mount() = default;
  bool mounted_ = false;
  std::string error_;
};

// A tmpfs of the given size.
class SmallTmpfs : public Mount {
 public:
  SmallTmpfs(const std::string& folder, const char* size) : folder_(folder) {
    fs::create_directories(folder);
    mounted_ =
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    if (!mounted_) error_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }

 private:
  std::string folder_;
};

// A FAT32 volume in an image file, mounted through FUSE (fusefat) as a USB stick would be.
class Fat32Volume : public Mount {
 public:
  Fat32Volume(const std::string& image, const std::string& folder) : folder_(folder) {
    fs::create_directories(folder);
    if (!Run("command -v mkfs.vfat && command -v fusefat")) {
      error_ = "mkfs.vfat or fusefat is not installed";
    } else if (!Run("truncate -s 64M " + Quoted(image) + " && mkfs.vfat -F 32 " + Quoted(image))) {
      error_ = "mkfs.vfat failed";
    } else if (!Run("fusefat -o rw+ " + Quoted(image) + " " + Quoted(folder))) {
      error_ = "cannot mount a FUSE file system here";
    } else {
      mounted_ = true;
    }
  }
  ~Fat32Volume() {
    if (mounted_ && !Run("fusermount -u " + Quoted(folder_)))
      ::umount2(folder_.c_str(), MNT_DETACH);
  }

 private:
  std::string folder_;
};

#define REQUIRE_MOUNTED(mount) \
  if (!(mount).mounted()) GTEST_SKIP() << (mount).error()

// A file of the given apparent size that holds data only where it is written.
struct Piece {
  std::uint64_t offset;
  std::string data;
};
void WriteSparse(const std::string& path, std::uint64_t size, const std::vector<Piece>& pieces) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  for (const Piece& piece : pieces)
    ASSERT_EQ(::pwrite(fd, piece.data.data(), piece.data.size(), static_cast<off_t>(piece.offset)),
              static_cast<ssize_t>(piece.data.size()))
        << std::strerror(errno);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << std::strerror(errno);
  ::close(fd);
}

// Where a file holds data, as the file system reports it, and those bytes.
using DataMap = std::vector<std::pair<std::uint64_t, std::string>>;
DataMap DataOf(const std::string& path) {
  DataMap map;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return map;
  for (off_t at = 0;;) {
    off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    std::string bytes(static_cast<size_t>(hole - data), '\0');
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), data), static_cast<ssize_t>(bytes.size()));
    map.emplace_back(static_cast<std::uint64_t>(data), std::move(bytes));
    at = hole;
  }
  ::close(fd);
  return map;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
  return st;
}

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

class LargeFileTest : public EngineTest {
 protected:
  std::string Today() { return JoinPath(root_, "AutoBackup_12-22-2026_12-01-05-AM"); }
  std::string TodaysCopy() { return JoinPath(Today(), "database.vrk"); }
  std::string Database() { return JoinPath(database_folder_, "database.vrk"); }
  bool NoPartialCopies() {
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (entry.path().extension() == ".partial") return false;
    return true;
  }
};

}  // namespace

TEST_F(LargeFileTest, ADatabaseOf4GiBOrMoreIsRefusedOnFat32BeforeAByteIsWritten) {
  Fat32Volume fat(dir_ / "fat32.img", root_);
  REQUIRE_MOUNTED(fat);
  // The database lies on a tmpfs, sparse: its size is what FAT32 cannot hold, its data little.
  SmallTmpfs data(database_folder_, "16m");
  REQUIRE_MOUNTED(data);
  struct Case {
    const char* name;
    std::uint64_t size;
    bool refused;
  };
  const Case cases[] = {
      {"4 GiB exactly", 4 * kGiB, true},
      {"5 GiB", 5 * kGiB, true},
      {"1 MiB", kMiB, false},
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / "program/errorlog.txt");
    fs::remove_all(Today());
    const std::string head = Random(64 * 1024, 7);
    WriteSparse(Database(), c.size, {{0, head}, {c.size - head.size(), head}});

    Run();
    const std::string log = ErrorLogText();
    if (c.refused) {
      EXPECT_EQ(FailureLines(), 1) << c.name << ": " << log;
      EXPECT_EQ(ErrorReports(), 1) << c.name << ": " << log;
      EXPECT_NE(log.find("Save To:" + Today()), std::string::npos) << c.name << ": " << log;
      EXPECT_NE(log.find("FAT32 cannot hold files of 4 GiB or more"), std::string::npos)
          << c.name << ": " << log;
      EXPECT_NE(log.find(Database()), std::string::npos) << c.name << ": names the database";
      EXPECT_FALSE(Exists(TodaysCopy())) << c.name;
    } else {
      EXPECT_EQ(log, "<missing>") << c.name;
      EXPECT_EQ(StatOf(TodaysCopy()).st_size, static_cast<off_t>(c.size)) << c.name;
      EXPECT_TRUE(ReadWhole(TodaysCopy()) == ReadWhole(Database())) << c.name << ": differs";
    }
    EXPECT_TRUE(NoPartialCopies()) << c.name;
  }
}

TEST_F(LargeFileTest, ASparseDatabaseLargerThanTheFreeSpaceIsCopiedWithItsHoles) {
  SmallTmpfs backups(root_, "100m");
  REQUIRE_MOUNTED(backups);
  SmallTmpfs data(database_folder_, "16m");
  REQUIRE_MOUNTED(data);
  // 1 MiB of data in pieces at whole pages, in a database of 8 GiB.
  const std::string piece = Random(256 * 1024, 8);
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
  };
  const std::uint64_t size = 8 * kGiB;
  const Case cases[] = {
      {"data at both ends",
       {{0, piece}, {3 * kGiB, piece}, {5 * kGiB + 4096, piece}, {size - piece.size(), piece}}},
      {"holes at both ends", {{kMiB, piece}, {2 * kGiB, piece + piece}, {7 * kGiB, piece}}},
      {"no data at all", {}},
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / "program/errorlog.txt");
    fs::remove_all(Today());
    WriteSparse(Database(), size, c.pieces);
    const DataMap source_data = DataOf(Database());

    Run();
    ASSERT_EQ(ErrorLogText(), "<missing>") << c.name;
    const struct stat copy = StatOf(TodaysCopy());
    EXPECT_EQ(static_cast<std::uint64_t>(copy.st_size), size) << c.name;
    EXPECT_LE(static_cast<std::uint64_t>(copy.st_blocks) * 512, 2 * kMiB)
        << c.name << ": the holes were filled in";
    // Data at the same places and the same bytes there; zeros everywhere else on both sides.
    EXPECT_TRUE(DataOf(TodaysCopy()) == source_data) << c.name << ": the copy differs";
    EXPECT_TRUE(NoPartialCopies()) << c.name;
  }
}

TEST_F(LargeFileTest, ADenseDatabaseLargerThanTheFreeSpaceIsStillRefusedAtOnce) {
  SmallTmpfs backups(root_, "8m");
  REQUIRE_MOUNTED(backups);
  // Data throughout, with one hole: what it holds is more than the backup drive has room for.
  WriteSparse(Database(), 20 * kMiB,
              {{0, Random(10 * kMiB, 9)}, {12 * kMiB, Random(8 * kMiB, 10)}});
  int pauses = 0;
  CopyOutcome outcome =
      CopySingleFile(Database(), JoinPath(root_, "database.vrk"), 0, RealFileSystem(), clock_,
                     [&](std::uint64_t, std::uint64_t) { ++pauses; });
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->number, ENOSPC) << outcome.failure->description;
  EXPECT_EQ(pauses, 0) << "refused before the first chunk was written";
  EXPECT_FALSE(Exists(JoinPath(root_, "database.vrk")));
  EXPECT_TRUE(NoPartialCopies());
}
