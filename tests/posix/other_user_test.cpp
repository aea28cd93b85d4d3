// Another real user, who can write the backup root, plants folders in it: one dated in 2099
// and one dated last night, each with a copy and a digest that sha256sum itself wrote. The
// user's only good copy survives the cleanup, the missed night is still told, and the restore
// list says what is odd about the planted folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/backup_status.h"
#include "backup/backup_engine.h"
#include "backup/backup_list.h"
#include "engine_fixture.h"
#include "links.h"
#include "other_user.h"
#include "restore_window.h"
#include "test_shell.h"

namespace fs = std::filesystem;

namespace {

constexpr char kFuture[] = "AutoBackup_01-01-2099_12-01-00-AM";
constexpr char kLastNight[] = "AutoBackup_12-22-2026_12-01-00-AM";

}  // namespace

class OtherUserTest : public FolderTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a user";
    if (!::Run("command -v useradd && command -v userdel && command -v runuser && "
               "command -v sha256sum"))
      GTEST_SKIP() << "needs useradd, userdel, runuser and sha256sum";
    other_ = std::make_unique<OtherUser>();
    ASSERT_TRUE(other_->made());
    // A root that everyone can write, as a shared folder is, inside a folder they can pass.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::permissions(root_, fs::perms::all);
  }

  std::unique_ptr<OtherUser> other_;
};

TEST_F(OtherUserTest, FoldersAnotherUserPlantsNeverTakeOverAndAreFlagged) {
  // This user's only good copy, 20 days old: every night since failed.
  const std::string last_good = MakeProvenBackup(20, "the user's only good copy");
  for (const char* name : {kFuture, kLastNight})
    ASSERT_TRUE(other_->Runs("cd " + Quoted(root_) + " && mkdir " + name + " && cd " + name +
                             " && printf planted > database.vrk && "
                             "sha256sum database.vrk > database.vrk.sha256"));
  FileSystem& real = RealFileSystem();
  const LocalTime now{2026, 12, 22, 9, 0, 0};
  clock_.Set(now);

  // The owner primitive itself, links not followed: a link this user made to the other user's
  // folder is this user's, the other's folder is not.
  const std::string link = JoinPath(dir_.path(), "link to planted");
  ASSERT_TRUE(MakeLink(JoinPath(root_, kLastNight), link, true));
  EXPECT_TRUE(real.OwnedByThisUser(last_good));
  EXPECT_TRUE(real.OwnedByThisUser(link));
  EXPECT_FALSE(real.OwnedByThisUser(JoinPath(root_, kLastNight)));
  EXPECT_FALSE(real.OwnedByThisUser(JoinPath(JoinPath(root_, kFuture), kDatabaseFileName)));

  // Their digests match: on their own, both would read as verified backups.
  const std::vector<ListedBackup> listed = ListBackups(root_, real);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, kFuture);
  EXPECT_EQ(listed[0].check, CopyCheck::kVerified);
  EXPECT_FALSE(listed[0].owned);
  EXPECT_FALSE(listed[1].owned);
  EXPECT_TRUE(listed[2].owned);

  // The newest complete copy is the user's own: last night is missing, and told.
  const std::optional<BackupStamp> newest = NewestCompleteBackup(root_, now, real);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->day, DaysFromCivil(2026, 12, 2));
  BackupStatus status;
  status.SetRunsDue(true);
  status.FoundUnderRoot(newest);
  EXPECT_TRUE(status.NightMissing(now));
  EXPECT_EQ(status.Tooltip(now).rfind("Last night's backup is missing", 0), 0u)
      << status.Tooltip(now);

  // The cleanup keeps the only good copy, past its 14 days, and deletes none of theirs.
  BackupEngine engine(real, clock_, program_);
  engine.CleanAutoBackups({root_, database_folder_, "", {"FrmMain", "VRK Auto Backup v1.0.0"}});
  EXPECT_TRUE(Exists(last_good));
  EXPECT_TRUE(Exists(JoinPath(root_, kFuture)));
  EXPECT_TRUE(Exists(JoinPath(root_, kLastNight)));

  // The restore window lists the user's copy first and says what is odd about the others.
  RestoreWindow restore(real, clock_, program_);
  ASSERT_TRUE(restore.Open());
  ASSERT_EQ(restore.Rows().size(), 3u);
  EXPECT_EQ(restore.Rows()[0].when, "12-02-2026 12:01:00 AM");
  EXPECT_EQ(restore.Rows()[0].check, "Verified: bytes");
  EXPECT_EQ(restore.Rows()[1].when, "01-01-2099 12:01:00 AM");
  EXPECT_EQ(restore.Rows()[1].check, "Another user's, dated in the future");
  EXPECT_EQ(restore.Rows()[2].when, "12-22-2026 12:01:00 AM");
  EXPECT_EQ(restore.Rows()[2].check, "Another user's");
  // A restore from one of theirs asks first, and a no leaves the database as it was.
  restore.window.Select(2);
  restore.host.answer = false;
  restore.window.Click(restore_layout::Role::kRestore);
  ASSERT_EQ(restore.host.questions.size(), 1u);
  EXPECT_NE(restore.host.questions[0].find("it belongs to another user"), std::string::npos);
  ASSERT_TRUE(restore.ui.Settle(restore.form));
  EXPECT_EQ(ReadWhole(JoinPath(database_folder_, kDatabaseFileName)), kDatabase);
}

// A link put where a copy is to be written (another user's, in a folder both can write) is
// refused: the copy never writes over what it points to.
TEST(CopyTargetTest, ACopyNeverWritesThroughALinkPutAtItsName) {
  TempDir dir;
  const std::string source = dir.Write("source", "the backup");
  const std::string victim = dir.Write("victim", "a file of the user's");
  ASSERT_TRUE(MakeLink(victim, dir / "copy", false));
  EXPECT_THROW(RealFileSystem().CopyData(source, dir / "copy", 1u << 20, nullptr), Failure);
  EXPECT_EQ(ReadWhole(victim), "a file of the user's");
}
