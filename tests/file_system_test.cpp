#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "links.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

TEST(FileSystemTest, ListsEntriesWithoutFollowingLinks) {
  TempDir dir;
  dir.Write("root/file", "x");
  dir.MakeFolder("root/folder");
  dir.MakeFolder("outside");
  if (!MakeLink(dir / "outside", dir / "root/link", true)) GTEST_SKIP() << kNoLinks;
  ASSERT_TRUE(MakeLink(dir / "gone", dir / "root/dangling", false));

  std::map<std::string, EntryKind> kinds;
  for (const DirEntry& e : RealFileSystem().List(dir / "root")) kinds[e.name] = e.kind;
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"file", EntryKind::kFile},
                                                     {"folder", EntryKind::kFolder},
                                                     {"link", EntryKind::kLink},
                                                     {"dangling", EntryKind::kLink}}));
  EXPECT_EQ(RealFileSystem().Kind(dir / "root/link"), EntryKind::kLink);
  EXPECT_EQ(RealFileSystem().Kind(dir / "root/missing"), EntryKind::kMissing);
  EXPECT_EQ(RealFileSystem().Kind(dir / "root/file/below"), EntryKind::kMissing);
}

TEST(FileSystemTest, FailuresNameTheOperationThePathAndTheOsMessage) {
  TempDir dir;
  dir.Write("full/file", "x");
  try {
    RealFileSystem().RemoveEmptyFolder(dir / "full");
    FAIL() << "removed a folder that is not empty";
  } catch (const Failure& failure) {
    EXPECT_NE(failure.number, 0);
    EXPECT_EQ(failure.description,
              "Remove folder \"" + (dir / "full") + "\": " + SystemErrorText(failure.number));
    EXPECT_FALSE(SystemErrorText(failure.number).empty());
  }
  EXPECT_THROW(RealFileSystem().List(dir / "missing"), Failure);
  EXPECT_THROW(RealFileSystem().RemoveFile(dir / "missing"), Failure);
}

TEST(FileSystemTest, AnEntryHasOneIdentityWhateverPathReachesIt) {
  TempDir dir;
  dir.MakeFolder("a/inner");
  dir.MakeFolder("b");
  dir.Write("a/file", "x");
  FileSystem& fs = RealFileSystem();
  const FileId a = fs.Identity(dir / "a");
  EXPECT_EQ(fs.Identity(JoinPath(JoinPath(dir / "a", "inner"), "..")), a);
  EXPECT_EQ(fs.Identity(JoinPath(dir / "a", "")), a);
  EXPECT_FALSE(fs.Identity(dir / "b") == a);
  EXPECT_FALSE(fs.Identity(dir / "a/file") == a);
  EXPECT_FALSE(fs.Identity(dir / "a/inner") == a);
  if (MakeLink(dir / "a", dir / "link", true)) {
    EXPECT_EQ(fs.Identity(dir / "link"), a);
  }
  try {
    fs.Identity(dir / "missing");
    FAIL() << "identified a missing entry";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.description,
              "Identify entry \"" + (dir / "missing") + "\": " + SystemErrorText(failure.number));
  }
}

TEST(FileSystemTest, RemovingALinkLeavesItsTarget) {
  TempDir dir;
  dir.Write("target/keep", "data");
  if (!MakeLink(dir / "target", dir / "link", true)) GTEST_SKIP() << kNoLinks;
  RealFileSystem().RemoveFile(dir / "link");
  EXPECT_FALSE(dir.Exists("link"));
  EXPECT_EQ(ReadWhole(dir / "target/keep"), "data");
}

TEST(FileSystemTest, CopiesLargeFilesInChunksAndFlushes) {
  TempDir dir;
  std::string data(40u << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 20));
  std::string source = dir.Write("source", data);
  int chunks = 0;
  std::uint64_t copied =
      RealFileSystem().CopyData(source, dir / "copy", 4u << 20, [&](std::uint64_t) { ++chunks; }).bytes;
  EXPECT_EQ(copied, data.size());
  EXPECT_TRUE(ReadWhole(dir / "copy") == data);
  // A file system that clones extents copies in one step and needs no pause.
  if (chunks == 0) GTEST_SKIP() << "the copy was a clone";
  EXPECT_GE(chunks, 40 / 4) << "a pause after every chunk of the size asked for";
}

TEST(FileSystemTest, ACopyOfAFileCutShortMeanwhileHoldsWhatWasCopiedAndNothingPastIt) {
  // Room for the whole file may be taken before the copy; a database that shrinks while it is
  // copied must not leave the copy longer than what was read.
  TempDir dir;
  std::string data(40u << 20, 'd');
  std::string source = dir.Write("source", data);
  bool cut = false;
  std::uint64_t copied =
      RealFileSystem().CopyData(source, dir / "copy", 4u << 20, [&](std::uint64_t) {
        if (!cut) fs::resize_file(source, 12u << 20);
        cut = true;
      }).bytes;
  if (!cut) GTEST_SKIP() << "the copy was a clone";
  EXPECT_LT(copied, data.size());
  EXPECT_EQ(fs::file_size(dir / "copy"), copied);
  EXPECT_EQ(ReadWhole(dir / "copy"), data.substr(0, copied));
}

TEST(FileSystemTest, CopyRefusesWhatIsNotARegularFile) {
  TempDir dir;
  dir.MakeFolder("folder");
  EXPECT_THROW(RealFileSystem().CopyData(dir / "folder", dir / "copy", 1u << 20, nullptr), Failure);
  EXPECT_THROW(RealFileSystem().CopyData(dir / "missing", dir / "copy", 1u << 20, nullptr),
               Failure);
  EXPECT_FALSE(dir.Exists("copy"));
}

TEST(FileSystemTest, ReplacesFilesAtomicallyAndAppends) {
  TempDir dir;
  FileSystem& real = RealFileSystem();
  EXPECT_EQ(real.ReadFile(dir / "file", 1000), std::nullopt);
  real.WriteFileAtomically(dir / "file", "one");
  real.WriteFileAtomically(dir / "file", "two");
  EXPECT_EQ(real.ReadFile(dir / "file", 1000), "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "a temporary file was left behind";

  real.Append(dir / "log", "a\r\n");
  real.Append(dir / "log", "b\r\n");
  EXPECT_EQ(ReadWhole(dir / "log"), "a\r\nb\r\n");

  dir.MakeFolder("folder");
  EXPECT_THROW(real.ReadFile(dir / "folder", 1000), Failure);
  EXPECT_THROW(real.WriteFileAtomically(dir / "missing/file", "x"), Failure);
}

TEST(FileSystemTest, MakesEveryMissingFolderOfAPath) {
  TempDir dir;
  RealFileSystem().MakeFolderPath(JoinPath(dir / "a/b/c", ""));
  EXPECT_EQ(RealFileSystem().Kind(dir / "a/b/c"), EntryKind::kFolder);
  dir.Write("file", "x");
  EXPECT_THROW(RealFileSystem().MakeFolderPath(dir / "file/below"), Failure);
}
