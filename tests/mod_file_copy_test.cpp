#include <gtest/gtest.h>

#include <filesystem>

#include "backup/mod_file_copy.h"
#include "faulty_file_system.h"
#include "temp_dir.h"

namespace {

const std::function<void()> kNoYield = [] {};

// Appends to the source while its copy is in flight, as a database being written would.
class GrowingSource : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  std::uint64_t CopyData(const std::string& source, const std::string& destination,
                         std::uint64_t chunk_bytes,
                         const std::function<void()>& between_chunks) override {
    std::uint64_t copied =
        FaultyFileSystem::CopyData(source, destination, chunk_bytes, between_chunks);
    RealFileSystem().Append(source, "more");
    return copied;
  }
};

}  // namespace

TEST(CopySingleFileTest, CopiesAndOverwritesWithoutLeavingATemporaryFile) {
  TempDir dir;
  std::string source = dir.Write("data/database.vrk", std::string("new\0data", 8));
  std::string destination = dir.Write("backup/database.vrk", "older and longer copy");
  EXPECT_EQ(CopySingleFile(source, destination, 0, RealFileSystem(), kNoYield), std::nullopt);
  EXPECT_EQ(ReadWhole(destination), std::string("new\0data", 8));
  EXPECT_FALSE(dir.Exists("backup/database.vrk.partial"));

  std::optional<Failure> refused =
      CopySingleFile(source, destination, 1, RealFileSystem(), kNoYield);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->number, SystemErrorNumber(SystemError::kAlreadyExists));
  EXPECT_EQ(ReadWhole(destination), std::string("new\0data", 8));
}

TEST(CopySingleFileTest, AFailedCopyLeavesNoPartialFileAndKeepsAnOlderCopy) {
  struct Case {
    const char* name;
    FaultyFileSystem::Op op;
    const char* path_part;
    SystemError error;
  };
  const Case cases[] = {
      {"disk full while copying", FaultyFileSystem::Op::kCopyData, ".partial",
       SystemError::kNoSpace},
      {"rename refused", FaultyFileSystem::Op::kRename, "backup/database.vrk", SystemError::kIo},
      {"copy unreadable after writing", FaultyFileSystem::Op::kInspect, ".partial",
       SystemError::kIo},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string source = dir.Write("data/database.vrk", "fresh");
    std::string destination = dir.Write("backup/database.vrk", "earlier good copy");
    FaultyFileSystem faulty(RealFileSystem());
    faulty.FailOn(c.op, Native(c.path_part), c.error);
    std::optional<Failure> failure = CopySingleFile(source, destination, 0, faulty, kNoYield);
    ASSERT_TRUE(failure) << c.name;
    // The failure arrives whole: the operation, the OS's number and its message.
    EXPECT_EQ(failure->number, SystemErrorNumber(c.error)) << c.name;
    EXPECT_FALSE(failure->source.empty()) << c.name;
    EXPECT_NE(failure->description.find(MessageOf(c.error)), std::string::npos)
        << c.name << ": " << failure->description;
    EXPECT_EQ(ReadWhole(destination), "earlier good copy") << c.name;
    EXPECT_FALSE(dir.Exists("backup/database.vrk.partial")) << c.name;
  }
}

TEST(CopySingleFileTest, RefusesSourcesThatAreNotFiles) {
  TempDir dir;
  dir.MakeFolder("data/folder.vrk");
  dir.MakeFolder("backup");
  EXPECT_TRUE(CopySingleFile(dir / "data/missing.vrk", dir / "backup/database.vrk", 0,
                             RealFileSystem(), kNoYield));
  EXPECT_TRUE(CopySingleFile(dir / "data/folder.vrk", dir / "backup/database.vrk", 0,
                             RealFileSystem(), kNoYield));
  EXPECT_TRUE(CopySingleFile(dir / "data/missing.vrk", dir / "nowhere/database.vrk", 0,
                             RealFileSystem(), kNoYield));
  EXPECT_FALSE(dir.Exists("backup/database.vrk"));
  EXPECT_FALSE(dir.Exists("backup/database.vrk.partial"));
}

TEST(CopySingleFileTest, ASourceThatChangesSizeDuringTheCopyIsNotKept) {
  TempDir dir;
  std::string source = dir.Write("data/database.vrk", "state one");
  dir.MakeFolder("backup");
  GrowingSource growing(RealFileSystem());
  std::optional<Failure> failure =
      CopySingleFile(source, dir / "backup/database.vrk", 0, growing, kNoYield);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->description.find("changed"), std::string::npos) << failure->description;
  EXPECT_FALSE(dir.Exists("backup/database.vrk"));
  EXPECT_FALSE(dir.Exists("backup/database.vrk.partial"));
}
