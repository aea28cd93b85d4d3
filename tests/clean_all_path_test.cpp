/*
 * Checks CleanAllPath, which empties a folder at any depth but keeps the folder itself. The tests
 * build real trees in a temporary folder and look at what is left on disk. A FaultyFileSystem
 * wraps the real one where calls are counted or one removal has to fail. Links must go without
 * their targets being touched, and the first failure must reach the caller as a Failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backup/clean_all_path.h"
#include "faulty_file_system.h"
#include "links.h"
#include "platform/path.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Counts direct entries only, hidden ones included, which is enough to tell whether a folder is
// empty.
size_t EntriesIn(const std::string& folder) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

TEST(CleanAllPathTest, EmptiesANestedTreeAndKeepsTheFolder) {
  TempDir dir;
  dir.Write("b/database.vrk", "x");
  dir.Write("b/.hidden", "x");
  dir.Write("b/Thumbs.db", "x");
  dir.Write("b/sub/.DS_Store", "x");
  dir.Write("b/sub/deeper/file", "x");
  dir.MakeFolder("b/sub/empty");
  dir.MakeFolder("b/.hidden_folder/x");
  std::string read_only = dir.Write("b/sub/read-only", "x");
  // On Windows the read-only attribute blocks a plain delete, whereas on Linux the rights of the
  // parent folder decide.
  fs::permissions(read_only, fs::perms::owner_read);

  std::string path = dir / "b";
  CleanAllPath(path, RealFileSystem());
  // The path is changed in place: the caller's string comes back with a separator at its end.
  EXPECT_EQ(path, dir / "b" + PathSeparator());
  EXPECT_TRUE(dir.Exists("b"));
  EXPECT_EQ(EntriesIn(dir / "b"), 0u);
}

TEST(CleanAllPathTest, AnEmptyFolderNeedsNothingButItsListing) {
  TempDir dir;
  dir.MakeFolder("b");
  FaultyFileSystem counting(RealFileSystem());
  std::string path = JoinPath(dir / "b", "");
  CleanAllPath(path, counting);
  EXPECT_EQ(path, JoinPath(dir / "b", ""));  // already ended in a separator
  EXPECT_EQ(counting.Calls(FaultyFileSystem::Op::kList), 1);
  EXPECT_EQ(counting.Calls(FaultyFileSystem::Op::kRemoveFile), 0);
  EXPECT_EQ(counting.Calls(FaultyFileSystem::Op::kRemoveEmptyFolder), 0);
}

TEST(CleanAllPathTest, RemovesLinksWithoutTouchingWhatTheyPointTo) {
  TempDir dir;
  dir.Write("outside/precious", "keep");
  dir.Write("outside/nested/precious", "keep");
  dir.Write("outside-file", "keep");
  dir.MakeFolder("b/sub");
  if (!MakeLink(dir / "outside", dir / "b/folder-link", true)) GTEST_SKIP() << kNoLinks;
  ASSERT_TRUE(MakeLink(dir / "outside", dir / "b/sub/folder-link", true));
  ASSERT_TRUE(MakeLink(dir / "outside-file", dir / "b/file-link", false));
  // The target does not exist, so a check that follows the link would report nothing there and
  // leave the link behind.
  ASSERT_TRUE(MakeLink(dir / "nowhere", dir / "b/dangling", false));

  std::string path = dir / "b";
  CleanAllPath(path, RealFileSystem());
  EXPECT_EQ(EntriesIn(dir / "b"), 0u);
  EXPECT_EQ(ReadWhole(dir / "outside/precious"), "keep");
  EXPECT_EQ(ReadWhole(dir / "outside/nested/precious"), "keep");
  EXPECT_EQ(ReadWhole(dir / "outside-file"), "keep");
}

TEST(CleanAllPathTest, TheFirstFailureStopsEverythingAndIsPassedOn) {
  TempDir dir;
  dir.Write("b/top/mid/leaf/file", "x");
  dir.Write("b/top/mid/sibling-file", "x");
  FaultyFileSystem faulty(RealFileSystem());
  // The match must be exact, because the path of the leaf folder begins with this one and its
  // removal has to succeed.
  faulty.FailOnExact(FaultyFileSystem::Op::kRemoveEmptyFolder, dir / "b/top/mid",
                     SystemError::kBusy);

  std::string path = dir / "b";
  try {
    CleanAllPath(path, faulty);
    FAIL() << "the failure was not passed on";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number, SystemErrorNumber(SystemError::kBusy));
    // The failure names the folder that could not be removed, not the one the caller passed in.
    EXPECT_NE(failure.description.find(dir / "b/top/mid"), std::string::npos);
  }
  // Leaves first: everything below the folder that failed is gone, the rest is still there.
  EXPECT_FALSE(dir.Exists("b/top/mid/leaf"));
  EXPECT_FALSE(dir.Exists("b/top/mid/sibling-file"));
  EXPECT_TRUE(dir.Exists("b/top/mid"));
  EXPECT_TRUE(dir.Exists("b/top"));
}

TEST(CleanAllPathTest, HandlesMoreEntriesThanASixteenBitCount) {
  if (PathSeparator() == '\\')
    GTEST_SKIP() << "33,000 files take minutes under Wine; the same code runs this on Linux";
  TempDir dir;
  std::string folder = dir.MakeFolder("b/many");
  // 33,000 is above 32,767, the largest signed 16-bit value. Each temporary stream creates an
  // empty file and closes it at once.
  for (int i = 0; i < 33000; ++i) std::ofstream(folder + "/f" + std::to_string(i));
  std::string path = dir / "b";
  CleanAllPath(path, RealFileSystem());
  EXPECT_EQ(EntriesIn(dir / "b"), 0u);
}
