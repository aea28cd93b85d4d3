// The digest file beside a backup checks the copy with the system's own sha256sum, as whoever
// restores it by hand would; one that holds no digest is told, and never read through a link
// or waited on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "backup/backup_engine.h"
#include "backup/copy_digest.h"
#include "fake_clock.h"
#include "platform/path.h"
#include "tampering_file_system.h"
#include "temp_dir.h"
#include "test_shell.h"

// Makes a real backup through the engine, then has the system's own tool check the digest file
// twice: it must pass on the untouched copy and fail once a byte of the copy differs.
TEST(DigestFileTest, Sha256sumChecksTheCopyInItsFolder) {
  if (!::Run("command -v sha256sum")) GTEST_SKIP() << "sha256sum is not installed";
  TempDir dir;
  const std::string root = dir.MakeFolder("backups");
  const std::string data = dir.MakeFolder("data");
  // 3u << 20 is 3,145,728 bytes, so the byte overwritten below at offset 1,000,000 lies well
  // inside the copy.
  dir.Write("data/database.vrk", Random(3u << 20, 7));
  FakeClock clock(LocalTime{2026, 12, 22, 0, 1, 5});
  BackupEngine engine(RealFileSystem(), clock, dir.MakeFolder("program"));
  RunOutcome outcome = engine.AutoBackup({root, data, "", {"FrmMain", "VRK Auto Backup v1.0.0"}});
  ASSERT_FALSE(outcome.failure) << outcome.failure->description;
  const std::string folder = JoinPath(root, outcome.folder_name);
  // The names in the digest file are relative, so sha256sum has to run from the backup's own
  // folder. With --status it prints no verdict and the exit code alone carries the result.
  const std::string check = "cd " + Quoted(folder) + " && sha256sum -c --status " + kDigestFileName;
  EXPECT_TRUE(::Run(check));
  // One byte changed in the middle of the copy.
  ASSERT_TRUE(::Run("printf X | dd of=" + Quoted(JoinPath(folder, kDatabaseFileName)) +
                    " bs=1 seek=1000000 conv=notrunc"));
  // The same command passed above, so a failure here comes from the changed byte and not from a
  // missing tool or folder. conv=notrunc kept dd from cutting the file off after that byte.
  EXPECT_FALSE(::Run(check));
}

namespace {

// One kept copy with its digest file replaced as make says, under a fresh root.
class NoDigestTest : public ::testing::Test {
 protected:
  NoDigestTest()
      : clock_(LocalTime{2026, 12, 22, 0, 1, 5}),
        program_(dir_.MakeFolder("program")),
        engine_(RealFileSystem(), clock_, program_) {}

  std::string ErrorLog() { return ReadWhole(JoinPath(program_, "errorlog.txt")); }

  // Members are built in this order and destroyed in reverse: program_ is a folder inside dir_,
  // and engine_ is constructed from clock_ and program_, so engine_ has to stay last.
  TempDir dir_;
  FakeClock clock_;
  std::string program_;
  BackupEngine engine_;
};

// The digest is that of "the copy" whatever name is passed, so it matches only while the test
// writes exactly that text as the database copy.
std::string DigestLine(const std::string& name) {
  return Sha256Of("the copy") + "  " + name + "\n";
}

}  // namespace

TEST_F(NoDigestTest, ADigestFileThatHoldsNoDigestIsToldOnceAndNeverReadThroughOrWaitedOn) {
  struct Case {
    const char* name;
    std::function<void(const std::string& digest)> make;
    const char* problem;  // part of why it holds no digest; nullptr for a sound one
  };
  // The text is captured by value because the returned function runs later, in the loop, when the
  // argument's temporary string is gone.
  const auto write = [](const std::string& text) {
    return
        [text](const std::string& digest) { RealFileSystem().WriteFileAtomically(digest, text); };
  };
  // Kept outside "backups", which is deleted before each case, so the link's target survives until
  // its case runs.
  const std::string elsewhere = dir_.MakeFolder("elsewhere");
  dir_.Write("elsewhere/digest", DigestLine("database.vrk"));
  const Case cases[] = {
      {"a sparse file of 1 GiB",
       [](const std::string& digest) {
         // The file starts with a sound line and is then stretched to 1,073,741,824 bytes, so a
         // reader that looked only at the start would accept it.
         RealFileSystem().WriteFileAtomically(digest, DigestLine("database.vrk"));
         std::filesystem::resize_file(digest, std::uint64_t{1} << 30);
       },
       "more than any digest file"},
      {"binary", write(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)), "no text"},
      {"a digest of another file", write(DigestLine("../../.bashrc")), "no file of a backup"},
      {"the copy's digest and another file's",
       write(DigestLine("database.vrk") + DigestLine("notes.txt")), "no file of a backup"},
      {"the copy named twice", write(DigestLine("database.vrk") + DigestLine("database.vrk")),
       "twice"},
      {"a companion's alone", write(DigestLine("database.vrk-wal")), "no digest for database.vrk"},
      {"a line that is no digest line", write(DigestLine("database.vrk") + "hello\n"),
       "no digest line"},
      {"a FIFO", [](const std::string& digest) { ASSERT_EQ(::mkfifo(digest.c_str(), 0600), 0); },
       "no regular file"},
      {"a link to a sound digest file",
       [&](const std::string& digest) {
         // The target would verify the copy if it were followed, so only refusing the link itself
         // gives the expected result.
         std::filesystem::create_symlink(JoinPath(elsewhere, "digest"), digest);
       },
       "link"},
      {"a folder", [](const std::string& digest) { std::filesystem::create_directory(digest); },
       "folder"},
      {"sound, in binary mode with CR LF", write(Sha256Of("the copy") + " *database.vrk\r\n"),
       nullptr},
      {"sound, with a companion",
       write(DigestLine("database.vrk") + DigestLine("database.vrk-wal")), nullptr},
  };
  int day = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++day;  // a folder of its own: each is told once while the program runs
    std::filesystem::remove_all(JoinPath(dir_.path(), "backups"));
    std::filesystem::remove(JoinPath(program_, "errorlog.txt"));
    const std::string root = dir_.MakeFolder("backups");
    // The day keeps the folder names apart: the first case gets AutoBackup_12-01-2026_12-01-00-AM,
    // the second 12-02.
    const LocalTime made{2026, 12, day, 0, 1, 0};
    const std::string folder = JoinPath(root, BackupFolderName(made, made));
    RealFileSystem().MakeFolderPath(folder);
    RealFileSystem().WriteFileAtomically(JoinPath(folder, kDatabaseFileName), "the copy");
    const std::string digest = JoinPath(folder, kDigestFileName);
    c.make(digest);
    // Whatever the file is, telling its state never waits on it. A reader stuck on the FIFO
    // is let go by a writer that opens and closes it.
    auto state =
        std::async(std::launch::async, [&] { return CheckStateOf(folder, RealFileSystem()); });
    // A timeout must not simply leave the test: both get() and the destructor of a future from
    // std::async wait for the thread, so a stuck reader has to be freed first.
    if (state.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the state waits on the digest file";
      // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of blocking the
      // test as well.
      const int writer = ::open(digest.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    const CopyCheck check = state.get();
    const StoredDigestFile stored = ReadStoredDigest(folder, RealFileSystem());
    const RunPlan plan{root, "", "", {"FrmMain", "VRK Auto Backup v1.0.0"}};
    const CheckOutcome first = engine_.CheckKeptCopies(plan, "", 1000);
    const CheckOutcome second = engine_.CheckKeptCopies(plan, "", 1000);
    if (!c.problem) {
      EXPECT_EQ(check, CopyCheck::kVerified);
      EXPECT_EQ(stored.sha256, Sha256Of("the copy"));
      EXPECT_EQ(first.checked, std::vector<std::string>{BaseName(folder)});
      EXPECT_TRUE(first.found_uncheckable.empty());
      EXPECT_EQ(ErrorLog(), "<missing>");
      // The checks below search for c.problem, which is null for a sound file.
      continue;
    }
    EXPECT_EQ(check, CopyCheck::kCannotBeChecked);
    EXPECT_FALSE(CountsAsComplete(check));
    EXPECT_EQ(stored.sha256, std::nullopt);
    EXPECT_NE(stored.problem.find(c.problem), std::string::npos) << stored.problem;
    EXPECT_TRUE(first.checked.empty());
    EXPECT_EQ(first.found_uncheckable, std::vector<std::string>{BaseName(folder)});
    EXPECT_TRUE(second.found_uncheckable.empty()) << "told once while the program runs";
    const std::string log = ErrorLog();
    EXPECT_NE(log.find(c.problem), std::string::npos) << log;
    EXPECT_NE(log.find(digest), std::string::npos) << log;
    // Equal first and last positions mean there is no second entry, even though the copies were
    // checked twice.
    EXPECT_EQ(log.find("Error Msg: "), log.rfind("Error Msg: ")) << "logged once: " << log;
    EXPECT_EQ(ReadWhole(JoinPath(elsewhere, "digest")), DigestLine("database.vrk"));
  }
}
