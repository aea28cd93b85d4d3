/*
 * Runs the real file system layer and the SHA-256 class on actual bytes and compares what comes
 * back with what the test put there. Each file system test works in a temporary folder of its own,
 * so none depends on another's files or order. For the copy tests one Layout is turned into a file
 * by WriteLayout and into memory by ContentOf, and digests of the second judge the copy of the
 * first. Progress callbacks double as hooks into a running copy: they count chunks, shrink the
 * source, swap the copy's name or throw. Where links cannot be made, or a copy is a clone without
 * pauses, the tests that need them skip.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "links.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/sha256.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

TEST(FileSystemTest, ListsEntriesWithoutFollowingLinks) {
  TempDir dir;
  dir.Write("root/file", "x");
  dir.MakeFolder("root/folder");
  dir.MakeFolder("outside");
  if (!MakeLink(dir / "outside", dir / "root/link", true)) GTEST_SKIP() << kNoLinks;
  // The first link showed that links can be made here, so a failure now is an error and no reason
  // to skip. The target is never made: the listing has to report the link without looking behind
  // it.
  ASSERT_TRUE(MakeLink(dir / "gone", dir / "root/dangling", false));

  std::map<std::string, EntryKind> kinds;
  for (const DirEntry& e : RealFileSystem().List(dir / "root")) kinds[e.name] = e.kind;
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"file", EntryKind::kFile},
                                                     {"folder", EntryKind::kFolder},
                                                     {"link", EntryKind::kLink},
                                                     {"dangling", EntryKind::kLink}}));
  // Following the link would give kFolder, since its target is one.
  EXPECT_EQ(RealFileSystem().Kind(dir / "root/link"), EntryKind::kLink);
  EXPECT_EQ(RealFileSystem().Kind(dir / "root/missing"), EntryKind::kMissing);
  // On POSIX a path that goes on below a file fails with ENOTDIR, not ENOENT; Kind has to answer
  // kMissing for both and not throw.
  EXPECT_EQ(RealFileSystem().Kind(dir / "root/file/below"), EntryKind::kMissing);
}

TEST(FileSystemTest, FailuresNameTheOperationThePathAndTheOsMessage) {
  TempDir dir;
  dir.Write("full/file", "x");
  try {
    RealFileSystem().RemoveEmptyFolder(dir / "full");
    // FAIL leaves the test by returning, not by throwing, so the handler below sees only what
    // RemoveEmptyFolder threw.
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
  // Within this test the name hides the namespace alias fs.
  FileSystem& fs = RealFileSystem();
  const FileId a = fs.Identity(dir / "a");
  // A detour through a subfolder and back names the same folder, so comparing path texts would
  // call these two different.
  EXPECT_EQ(fs.Identity(JoinPath(JoinPath(dir / "a", "inner"), "..")), a);
  EXPECT_EQ(fs.Identity(JoinPath(dir / "a", "")), a);
  EXPECT_FALSE(fs.Identity(dir / "b") == a);
  EXPECT_FALSE(fs.Identity(dir / "a/file") == a);
  EXPECT_FALSE(fs.Identity(dir / "a/inner") == a);
  // Links are only a part of this test, so without them the rest still runs. Identity follows a
  // link to its target, unlike Kind, which reports the link itself.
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
  // The link points to a folder and is still removed with RemoveFile; a removal that went through
  // it would take the target's file along.
  RealFileSystem().RemoveFile(dir / "link");
  EXPECT_FALSE(dir.Exists("link"));
  EXPECT_EQ(ReadWhole(dir / "target/keep"), "data");
}

TEST(FileSystemTest, CopiesLargeFilesInChunksAndFlushes) {
  TempDir dir;
  std::string data(40u << 20, '\0');
  // The product alone repeats every 256 bytes, so adding the number of the MiB tells chunks apart:
  // byte 0 is 0, while the first byte of the second 4 MiB chunk is 4. A chunk written to the wrong
  // place would therefore show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 20));
  std::string source = dir.Write("source", data);
  int chunks = 0;
  std::uint64_t copied =
      RealFileSystem()
          .CopyData(source, dir / "copy", 4u << 20, [&](std::uint64_t) { ++chunks; })
          .bytes;
  EXPECT_EQ(copied, data.size());
  EXPECT_TRUE(ReadWhole(dir / "copy") == data);
  // A file system that clones extents copies in one step and needs no pause.
  if (chunks == 0) GTEST_SKIP() << "the copy was a clone";
  // 40 MiB in chunks of 4 MiB make at least 10 calls. Reading the copy back reports progress too,
  // so only the lower bound is checked.
  EXPECT_GE(chunks, 40 / 4) << "a pause after every chunk of the size asked for";
}

TEST(FileSystemTest, ACopyOfAFileCutShortMeanwhileHoldsWhatWasCopiedAndNothingPastIt) {
  // Room for the whole file may be taken before the copy; a database that shrinks while it is
  // copied must not leave the copy longer than what was read.
  TempDir dir;
  std::string data(40u << 20, 'd');
  std::string source = dir.Write("source", data);
  bool cut = false;
  std::uint64_t copied = RealFileSystem()
                             .CopyData(source, dir / "copy", 4u << 20,
                                       [&](std::uint64_t) {
                                         // The first call cuts the source from 40 to 12 MiB while
                                         // the copy is under way; the flag keeps later calls from
                                         // touching it again.
                                         if (!cut) fs::resize_file(source, 12u << 20);
                                         cut = true;
                                       })
                             .bytes;
  if (!cut) GTEST_SKIP() << "the copy was a clone";
  // How far the copy got depends on what was read before the cut, so the checks go by the count
  // CopyData returned and not by 12 MiB.
  EXPECT_LT(copied, data.size());
  EXPECT_EQ(fs::file_size(dir / "copy"), copied);
  // The source holds no zero byte, so room taken in advance and never filled would differ here.
  EXPECT_EQ(ReadWhole(dir / "copy"), data.substr(0, copied));
}

// What this process made is its user's; a link is judged by itself, never by its target.
TEST(FileSystemTest, WhatThisProcessMadeBelongsToItsUser) {
  TempDir dir;
  FileSystem& real = RealFileSystem();
  EXPECT_TRUE(real.OwnedByThisUser(dir.Write("file", "data")));
  EXPECT_TRUE(real.OwnedByThisUser(dir.MakeFolder("folder")));
  // Nothing is at the link's target, so a check that followed the link would fail instead of
  // answering.
  if (MakeLink(dir / "gone", dir / "dangling", false)) {
    EXPECT_TRUE(real.OwnedByThisUser(dir / "dangling"));
  }
  EXPECT_THROW(real.OwnedByThisUser(dir / "missing"), Failure);
}

// Someone who can write the folder renames the copy away while it is written and puts a file of
// their own under its name: the copy says so, rather than reading that file back as the copy.
TEST(FileSystemTest, ACopyWhoseNameIsSwappedMidCopyIsToldAsASwap) {
  TempDir dir;
  const std::string source = dir.Write("source", std::string(24u << 20, 's'));
  const std::string copy = dir / "copy";
  bool swapped = false;
  try {
    RealFileSystem().CopyData(source, copy, 4u << 20, [&](std::uint64_t) {
      // Progress is told again after the swap; a second rename would move the stranger's file over
      // the real copy.
      if (swapped) return;
      fs::rename(copy, dir / "moved away");
      std::ofstream(copy, std::ios::binary) << "someone else's file";
      // Set last, so it is true only once the rename has gone through and the other file has been
      // put there.
      swapped = true;
    });
    ADD_FAILURE() << "the swap went unnoticed";
  } catch (const Failure& failure) {
    EXPECT_NE(failure.reason.find("another file was put in its place"), std::string::npos)
        << failure.description;
  }
  // Shows that the failure came after the swap and not from an earlier step of the copy.
  EXPECT_TRUE(swapped);
}

TEST(FileSystemTest, CopyRefusesWhatIsNotARegularFile) {
  TempDir dir;
  dir.MakeFolder("folder");
  EXPECT_THROW(RealFileSystem().CopyData(dir / "folder", dir / "copy", 1u << 20, nullptr), Failure);
  EXPECT_THROW(RealFileSystem().CopyData(dir / "missing", dir / "copy", 1u << 20, nullptr),
               Failure);
  // Neither refusal may leave an empty or partial copy behind.
  EXPECT_FALSE(dir.Exists("copy"));
}

TEST(FileSystemTest, ReplacesFilesAtomicallyAndAppends) {
  TempDir dir;
  FileSystem& real = RealFileSystem();
  // A missing file is an ordinary answer, an empty optional; a folder under that name is a
  // Failure, as checked below.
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
  // A file stands where the path needs a folder, so the folder below it cannot be made.
  EXPECT_THROW(RealFileSystem().MakeFolderPath(dir / "file/below"), Failure);
}

namespace {

// Holds files made of pieces: data at offsets, holes between and up to a size.
struct Layout {
  std::uint64_t size;
  // Offset and bytes of each piece. A piece has to end within size: a longer one would make the
  // file larger than the size the copy's byte count is compared with.
  std::vector<std::pair<std::uint64_t, std::string>> pieces;
};

// The file's content as any reader sees it: holes read as zeros.
std::string ContentOf(const Layout& layout) {
  // Starts as all zeros, so whatever no piece covers is already what a hole reads as.
  std::string content(static_cast<size_t>(layout.size), '\0');
  for (const auto& [offset, data] : layout.pieces)
    content.replace(static_cast<size_t>(offset), data.size(), data);
  return content;
}

// Writes the layout with only its pieces written: the rest is a hole where the file system
// keeps holes (a file extended by its size only).
void WriteLayout(const std::string& path, const Layout& layout) {
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  fs::resize_file(path, layout.size);
  // Opened for reading as well as writing because out alone would empty the file and lose the size
  // just set.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const auto& [offset, data] : layout.pieces) {
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  // An ASSERT here returns from this helper only: the calling test is marked as failed but goes
  // on.
  ASSERT_TRUE(file.good()) << path;
}

// The standard fixes the output of mt19937 for a seed, so the bytes are the same on every run and
// platform. Different seeds keep the contents of different tests apart.
std::string Pseudorandom(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

// Feeds everything in one call. Sha256Test checks this against known digests, which is what lets
// other tests use it for their expected values.
std::string DigestOf(const std::string& data) {
  Sha256 digest;
  digest.Update(data.data(), data.size());
  return digest.HexDigest();
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

}  // namespace

TEST(Sha256Test, GivesTheKnownDigestsHoweverTheBytesAreFed) {
  struct Case {
    std::string data;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DigestOf(c.data), c.digest) << c.data.size() << " bytes at once";
    // Pieces of every size from 1 to 97 bytes, across the 64-byte blocks of the digest.
    Sha256 pieces;
    // The sizes run 1, 2, 3 up to 97 and start again at 1, with the last piece cut to what is
    // left: "abc" goes in as 1 and 2 bytes, the 56-byte text as 1 to 10 (55 bytes) and then 1. In
    // the loop's step, at has to move by the size just fed before step changes, or bytes would be
    // skipped. Empty data never enters the loop, so its digest is taken without any Update.
    size_t step = 1;
    for (size_t at = 0; at < c.data.size(); at += step, step = step % 97 + 1)
      pieces.Update(c.data.data() + at, std::min(step, c.data.size() - at));
    EXPECT_EQ(pieces.HexDigest(), c.digest) << c.data.size() << " bytes in pieces";
  }
  // Zeros added as holes are zeros fed, and mixed with data in order.
  Sha256 holes;
  // The single byte shifts the zeros off the block boundary: 63 of them fill the first block, 3124
  // whole blocks follow, and the last zero shares a block with the final byte.
  holes.Update("x", 1);
  holes.UpdateZeros(200000);
  holes.Update("y", 1);
  EXPECT_EQ(holes.HexDigest(), DigestOf("x" + std::string(200000, '\0') + "y"));
}

TEST(FileSystemTest, ACopysDigestsAndTheReadBackAreThoseOfTheSourcesBytes) {
  // Known digests where the content has one; the others from the content made in memory.
  struct Case {
    const char* name;
    Layout layout;
    std::uint64_t chunk_bytes;
    // Null where no known digest is listed; the expected one is then computed from the content.
    const char* digest;
  };
  // The odd 123 bytes make the last chunk a short one.
  const std::string random = Pseudorandom(3 * kMiB + 123, 1);
  const std::string block = Pseudorandom(64 * 1024, 2);
  const Case cases[] = {
      {"empty", {0, {}}, kMiB, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"one byte",
       {1, {{0, "a"}}},
       kMiB,
       "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
      {"a million bytes, chunks not a multiple of a sector",
       {1000000, {{0, std::string(1000000, 'a')}}},
       1000,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"exactly one chunk", {block.size(), {{0, block}}}, block.size(), nullptr},
      {"a few MiB of random data", {random.size(), {{0, random}}}, kMiB, nullptr},
      {"holes only", {5 * kMiB, {}}, kMiB, nullptr},
      {"a hole at the start", {4 * kMiB, {{3 * kMiB, block}}}, kMiB, nullptr},
      {"a hole in the middle",
       {4 * kMiB + 7, {{0, block}, {4 * kMiB + 7 - block.size(), block}}},
       kMiB,
       nullptr},
      {"a hole at the end", {6 * kMiB, {{0, random}}}, kMiB, nullptr},
  };
  TempDir dir;
  FileSystem& real = RealFileSystem();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = dir / "source";
    // All cases use these two names, so a copy also has to replace the one before it, such as
    // 65536 bytes over 1000000; a tail left from the longer one would fail the comparison.
    const std::string copy = dir / "copy";
    WriteLayout(source, c.layout);
    const std::string content = ContentOf(c.layout);
    // A known digest is preferred because it does not rest on the Sha256 class being right.
    const std::string expected = c.digest ? c.digest : DigestOf(content);
    std::uint64_t last = 0;
    // The count runs on through the read-back, so for 1000000 bytes it may reach 2000000. A value
    // may repeat but not fall.
    const CopiedData copied = real.CopyData(source, copy, c.chunk_bytes, [&](std::uint64_t so_far) {
      EXPECT_GE(so_far, last) << "progress went back";
      EXPECT_LE(so_far, 2 * c.layout.size) << "progress past the copy and its read-back";
      last = so_far;
    });
    EXPECT_EQ(copied.bytes, c.layout.size);
    EXPECT_EQ(copied.sha256, expected);
    // The first digest is of the bytes as copied, this one of the copy read again; both have to
    // match the source's content.
    EXPECT_EQ(copied.read_back_sha256, expected);
    EXPECT_TRUE(ReadWhole(copy) == content) << "the copy differs";
    EXPECT_EQ(real.ReadBackDigest(copy, c.chunk_bytes, nullptr), expected);
    EXPECT_EQ(real.ReadBackDigest(source, c.chunk_bytes, nullptr), expected);
  }
}

TEST(FileSystemTest, AProgressThatThrowsEndsTheCopyInItsCopyOrItsReadBackAndLeavesNothingOpen) {
  TempDir dir;
  const std::uint64_t size = 24 * kMiB;
  const std::string source = dir.Write("source", Pseudorandom(static_cast<size_t>(size), 3));
  FileSystem& real = RealFileSystem();
  // The calls of a whole copy: the copy's, then the read-back's up to twice the size.
  std::vector<std::uint64_t> calls;
  // An undisturbed run first, to prove that the stops below will be reached: its first call comes
  // before 24 MiB, inside the copy, and its last at exactly 48 MiB.
  real.CopyData(source, dir / "copy", kMiB, [&](std::uint64_t so_far) { calls.push_back(so_far); });
  ASSERT_GE(calls.size(), 4u);
  EXPECT_LT(calls.front(), size);
  EXPECT_EQ(calls.back(), 2 * size) << "the read-back's end told";
  // A type unrelated to Failure, so the checks also show that a callback's exception reaches the
  // caller as it was thrown, not turned into a Failure.
  struct Stop {};
  struct Case {
    const char* name;
    std::function<bool(std::uint64_t)> stops;
  };
  // The stops fall at the very first call, at the first call past 24 MiB, and at 48 MiB, when all
  // bytes are read but CopyData has not returned.
  const Case cases[] = {
      {"in the copy", [](std::uint64_t) { return true; }},
      {"in the read-back", [&](std::uint64_t so_far) { return so_far > size; }},
      {"at the read-back's end", [&](std::uint64_t so_far) { return so_far == 2 * size; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool thrown = false;
    EXPECT_THROW(real.CopyData(source, dir / "stopped", kMiB,
                               [&](std::uint64_t so_far) {
                                 EXPECT_FALSE(thrown) << "progress told after it threw";
                                 if (c.stops(so_far)) {
                                   // Has to come before the throw, as the check above relies on it
                                   // to catch any further call, for example while the copy is
                                   // being wound up.
                                   thrown = true;
                                   throw Stop{};
                                 }
                               }),
                 Stop);
    // Nothing holds the copy: it can be renamed and removed (Windows refuses both for a file
    // still open without sharing them).
    real.Rename(dir / "stopped", dir / "moved");
    // The rename could not have worked on a missing file, so a stopped copy stays on disk and
    // removing it is left to the caller of CopyData.
    real.RemoveFile(dir / "moved");
  }
  EXPECT_THROW(real.ReadBackDigest(source, kMiB, [](std::uint64_t) { throw Stop{}; }), Stop);
}

TEST(FileSystemTest, AnOpenedFolderWorksByNamesInTheFolderItOpened) {
  TempDir dir;
  dir.Write("root/file", "x");
  dir.Write("root/read-only", "x");
  // Windows refuses to delete a read-only file, so there MakeDeletable has to come before
  // RemoveFile; on POSIX the folder's permissions decide.
  fs::permissions(dir / "root/read-only", fs::perms::owner_read);
  dir.Write("root/full/inside", "x");
  dir.MakeFolder("root/empty");
  FileSystem& real = RealFileSystem();
  std::unique_ptr<OpenedFolder> root = real.OpenFolder(dir / "root");
  EXPECT_EQ(root->Identity(), real.Identity(dir / "root"));

  // Renamed away while open, it is still the folder worked in: its names, not the old path's.
  fs::rename(dir / "root", dir / "moved");
  // A new folder takes over the old path, with a file of the same name inside. Code that went back
  // to the path would list one entry instead of four and delete the stranger's file.
  dir.MakeFolder("root");
  dir.Write("root/file", "a stranger's");
  std::map<std::string, EntryKind> kinds;
  for (const DirEntry& e : root->List()) kinds[e.name] = e.kind;
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"file", EntryKind::kFile},
                                                     {"read-only", EntryKind::kFile},
                                                     {"full", EntryKind::kFolder},
                                                     {"empty", EntryKind::kFolder}}));
  // Wine finds the entries of a folder opened before it was renamed by its old path, where the
  // listing's file ids show them to be others, and refuses; Windows, as POSIX, finds them in
  // the folder itself.
  const bool by_the_folder = PathSeparator() == '/';
  auto act = [&](const char* what, const std::function<void()>& action) {
    std::optional<Failure> refused = CatchFailure(action);
    // Where names are found in the folder itself each action has to succeed. Elsewhere a refusal
    // is accepted, and what must hold on every platform is that the stranger's file survives.
    if (by_the_folder) {
      EXPECT_FALSE(refused) << what << ": " << refused->what();
    }
  };
  act("remove a file", [&] { root->RemoveFile("file"); });
  act("make a file deletable", [&] { root->MakeDeletable("read-only"); });
  act("remove a read-only file", [&] { root->RemoveFile("read-only"); });
  act("remove an empty folder", [&] { root->RemoveEmptyFolder("empty"); });
  EXPECT_EQ(ReadWhole(dir / "root/file"), "a stranger's");
  if (by_the_folder) {
    EXPECT_FALSE(fs::exists(dir / "moved/file"));
    EXPECT_FALSE(fs::exists(dir / "moved/read-only"));
    EXPECT_FALSE(fs::exists(dir / "moved/empty"));
  }
  fs::remove_all(dir / "root");
  // The stranger's folder had to go first to free the name. The rest of the test then works on the
  // original folder through a newly opened handle.
  fs::rename(dir / "moved", dir / "root");
  root = real.OpenFolder(dir / "root");
  root->List();
  std::unique_ptr<OpenedFolder> full = root->OpenFolder("full");
  EXPECT_EQ(full->Identity(), real.Identity(dir / "root/full"));
  EXPECT_EQ(full->Kind("inside"), EntryKind::kFile);
  EXPECT_EQ(root->Kind("missing"), EntryKind::kMissing);

  // What cannot be done by a name is refused, and nothing changes.
  const std::pair<const char*, std::function<void()>> refused[] = {
      {"a folder removed as a file", [&] { root->RemoveFile("full"); }},
      {"a folder that is not empty", [&] { root->RemoveEmptyFolder("full"); }},
      {"a file opened as a folder", [&] { full->OpenFolder("inside"); }},
      {"a missing folder", [&] { root->OpenFolder("missing"); }},
      {"a name that leaves the folder", [&] { full->RemoveFile("../full/inside"); }},
      {"the folder above", [&] { full->OpenFolder(".."); }},
  };
  // Each of these has to be refused on every platform. "../full/inside" leads to a file that
  // exists and ".." to a real folder, so only a check of the name itself can turn them down.
  for (const auto& [name, act] : refused) EXPECT_THROW(act(), Failure) << name;
  EXPECT_EQ(ReadWhole(dir / "root/full/inside"), "x");
}

TEST(FileSystemTest, AnOpenedFolderRefusesToEnterALinkAndRemovesItAsALink) {
  TempDir dir;
  dir.Write("outside/precious", "keep");
  dir.MakeFolder("root");
  if (!MakeLink(dir / "outside", dir / "root/link", true)) GTEST_SKIP() << kNoLinks;
  std::unique_ptr<OpenedFolder> root = RealFileSystem().OpenFolder(dir / "root");
  EXPECT_EQ(root->Kind("link"), EntryKind::kLink);
  // The target is a folder that could be opened, so the refusal has to come from the entry being a
  // link.
  EXPECT_THROW(root->OpenFolder("link"), Failure);
  EXPECT_THROW(root->RemoveEmptyFolder("link"), Failure);
  // Has to accept a link without failing, so a caller can use the same two steps for links and
  // files.
  root->MakeDeletable("link");
  root->RemoveFile("link");
  EXPECT_EQ(root->Kind("link"), EntryKind::kMissing);
  EXPECT_EQ(ReadWhole(dir / "outside/precious"), "keep");
}

TEST(FileSystemTest, AFolderHasOneHolderAtATime) {
  TempDir dir;
  dir.MakeFolder("f");
  std::unique_ptr<OpenedFolder> first = RealFileSystem().OpenFolder(dir / "f");
  // Two handles on one folder in a single process: the hold has to belong to the handle, since a
  // lock owned by the process, such as a POSIX fcntl record lock, would be granted to both.
  std::unique_ptr<OpenedFolder> second = RealFileSystem().OpenFolder(dir / "f");
  ASSERT_TRUE(first->Hold(false));
  EXPECT_TRUE(first->Hold(false)) << "a holder holds it still";
  // A folder held elsewhere is answered with false, without waiting and without a Failure.
  EXPECT_FALSE(second->Hold(false));
  // Destroying the handle is what releases the hold here, so a holder has to keep its OpenedFolder
  // alive for as long as it needs the folder.
  first.reset();
  EXPECT_TRUE(second->Hold(false)) << "let go of when its holder ends";
}
