#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "backup/mod_file_copy.h"
#include "platform/faulty_file_system.h"
#include "temp_dir.h"

namespace {

const std::function<void()> kNoYield = [] {};

// Appends to the source while its copy is in flight, as a database being written would.
class GrowingSource : public FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  std::uint64_t CopyData(const std::string& source, const std::string& destination,
                         const std::function<void()>& between_chunks) override {
    std::uint64_t copied = FaultyFileSystem::CopyData(source, destination, between_chunks);
    RealFileSystem().Append(source, "more");
    return copied;
  }
};

}  // namespace

TEST(CopySingleFileTest, CopiesAndOverwritesWithoutLeavingATemporaryFile) {
  TempDir dir;
  std::string source = dir.Write("data/database.vrk", std::string("new\0data", 8));
  std::string destination = dir.Write("backup/database.vrk", "older and longer copy");
  EXPECT_TRUE(CopySingleFile(source, destination, 0, RealFileSystem(), kNoYield));
  EXPECT_EQ(ReadWhole(destination), std::string("new\0data", 8));
  EXPECT_FALSE(dir.Exists("backup/database.vrk.partial"));

  EXPECT_FALSE(CopySingleFile(source, destination, 1, RealFileSystem(), kNoYield));
}

TEST(CopySingleFileTest, AFailedCopyLeavesNoPartialFileAndKeepsAnOlderCopy) {
  struct Case {
    const char* name;
    FaultyFileSystem::Op op;
    const char* path_part;
    int error;
  };
  const Case cases[] = {
      {"disk full while copying", FaultyFileSystem::Op::kCopyData, ".partial", ENOSPC},
      {"rename refused", FaultyFileSystem::Op::kRename, "backup/database.vrk", EIO},
      {"copy unreadable after writing", FaultyFileSystem::Op::kInspect, ".partial", EIO},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string source = dir.Write("data/database.vrk", "fresh");
    std::string destination = dir.Write("backup/database.vrk", "earlier good copy");
    FaultyFileSystem faulty(RealFileSystem());
    faulty.FailOn(c.op, Native(c.path_part), c.error);
    std::string reason;
    EXPECT_FALSE(CopySingleFile(source, destination, 0, faulty, kNoYield, &reason)) << c.name;
    EXPECT_NE(reason.find(std::strerror(c.error)), std::string::npos) << c.name << ": " << reason;
    EXPECT_EQ(ReadWhole(destination), "earlier good copy") << c.name;
    EXPECT_FALSE(dir.Exists("backup/database.vrk.partial")) << c.name;
  }
}

TEST(CopySingleFileTest, RefusesSourcesThatAreNotFiles) {
  TempDir dir;
  dir.MakeFolder("data/folder.vrk");
  dir.MakeFolder("backup");
  EXPECT_FALSE(CopySingleFile(dir / "data/missing.vrk", dir / "backup/database.vrk", 0,
                              RealFileSystem(), kNoYield));
  EXPECT_FALSE(CopySingleFile(dir / "data/folder.vrk", dir / "backup/database.vrk", 0,
                              RealFileSystem(), kNoYield));
  EXPECT_FALSE(CopySingleFile(dir / "data/missing.vrk", dir / "nowhere/database.vrk", 0,
                              RealFileSystem(), kNoYield));
  EXPECT_FALSE(dir.Exists("backup/database.vrk"));
  EXPECT_FALSE(dir.Exists("backup/database.vrk.partial"));
}

TEST(CopySingleFileTest, ASourceThatChangesSizeDuringTheCopyIsNotKept) {
  TempDir dir;
  std::string source = dir.Write("data/database.vrk", "state one");
  dir.MakeFolder("backup");
  GrowingSource growing(RealFileSystem());
  std::string reason;
  EXPECT_FALSE(CopySingleFile(source, dir / "backup/database.vrk", 0, growing, kNoYield, &reason));
  EXPECT_NE(reason.find("changed"), std::string::npos) << reason;
  EXPECT_FALSE(dir.Exists("backup/database.vrk"));
  EXPECT_FALSE(dir.Exists("backup/database.vrk.partial"));
}
