// The digest file beside a backup checks the copy with the system's own sha256sum, as whoever
// restores it by hand would.
#include <gtest/gtest.h>

#include <string>

#include "backup/backup_engine.h"
#include "backup/copy_digest.h"
#include "fake_clock.h"
#include "platform/path.h"
#include "temp_dir.h"
#include "test_shell.h"

TEST(DigestFileTest, Sha256sumChecksTheCopyInItsFolder) {
  if (!::Run("command -v sha256sum")) GTEST_SKIP() << "sha256sum is not installed";
  TempDir dir;
  const std::string root = dir.MakeFolder("backups");
  const std::string data = dir.MakeFolder("data");
  dir.Write("data/database.vrk", Random(3u << 20, 7));
  FakeClock clock(LocalTime{2026, 12, 22, 0, 1, 5});
  BackupEngine engine(RealFileSystem(), clock, dir.MakeFolder("program"));
  RunOutcome outcome = engine.AutoBackup({root, data, "", {"FrmMain", "VRK Auto Backup v1.0.0"}});
  ASSERT_FALSE(outcome.failure) << outcome.failure->description;
  const std::string folder = JoinPath(root, outcome.folder_name);
  const std::string check = "cd " + Quoted(folder) + " && sha256sum -c --status " + kDigestFileName;
  EXPECT_TRUE(::Run(check));
  // One byte changed in the middle of the copy.
  ASSERT_TRUE(::Run("printf X | dd of=" + Quoted(JoinPath(folder, kDatabaseFileName)) +
                    " bs=1 seek=1000000 conv=notrunc"));
  EXPECT_FALSE(::Run(check));
}
