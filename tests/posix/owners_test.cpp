// Backup roots on file systems that keep no owners (FAT and exFAT, in the kernel or through
// FUSE), mounted as an fstab line mounts a shared stick: every file shows uid=12345, not the
// program's user. The user's own copies still count as the user's there: the last good copy
// survives its 14 days, it is the newest complete copy, and the list shows it as owned. On a
// file system that keeps owners, a folder of another uid still does not count.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup/backup_engine.h"
#include "backup/backup_list.h"
#include "engine_fixture.h"
#include "restore_window.h"
#include "test_shell.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kOtherUid = 12345;
const std::string kOwnerOptions = "uid=12345,gid=12345,umask=000";

// A file system mounted on a folder for the life of the object by a shell command, unmounted
// and its loop device (if the command made one) let go at the end.
class Mount {
 public:
  Mount(const std::string& command, const std::string& folder, const std::string& device_file)
      : folder_(folder), device_file_(device_file) {
    mounted_ = Run(command);
  }
  ~Mount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    if (!device_file_.empty())
      Run("test -s " + Quoted(device_file_) + " && losetup -d \"$(cat " + Quoted(device_file_) +
          ")\"");
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  std::string device_file_;
  bool mounted_ = false;
};

// How to put each kind of file system that keeps no owners on a folder, with every file shown
// as kOtherUid's. Which of them a machine can mount depends on its kernel and packages.
struct OwnerlessKind {
  const char* name;
  // The commands, given the image file, the folder and a file to note a loop device in.
  std::string (*command)(const std::string& image, const std::string& folder,
                         const std::string& device_file);
};

const OwnerlessKind kOwnerlessKinds[] = {
    {"vfat",
     [](const std::string& image, const std::string& folder, const std::string&) {
       return "truncate -s 40M " + Quoted(image) + " && mkfs.vfat -F 32 " + Quoted(image) +
              " && mount -t vfat -o loop," + kOwnerOptions + " " + Quoted(image) + " " +
              Quoted(folder);
     }},
    {"exfat",
     [](const std::string& image, const std::string& folder, const std::string&) {
       return "truncate -s 16M " + Quoted(image) + " && mkfs.exfat " + Quoted(image) +
              " && mount -t exfat -o loop," + kOwnerOptions + " " + Quoted(image) + " " +
              Quoted(folder);
     }},
    {"fusefat",
     [](const std::string& image, const std::string& folder, const std::string&) {
       return "truncate -s 40M " + Quoted(image) + " && mkfs.vfat -F 32 " + Quoted(image) +
              " && fusefat -o rw+," + kOwnerOptions + " " + Quoted(image) + " " + Quoted(folder);
     }},
    {"exfat-fuse",
     [](const std::string& image, const std::string& folder, const std::string& device_file) {
       // exfat-fuse mounts block devices only.
       return "truncate -s 16M " + Quoted(image) + " && mkfs.exfat " + Quoted(image) +
              " && losetup -f --show " + Quoted(image) + " > " + Quoted(device_file) +
              " && mount.exfat-fuse -o " + kOwnerOptions + " \"$(cat " + Quoted(device_file) +
              ")\" " + Quoted(folder);
     }},
};

bool OwnedBy(const std::string& path, unsigned uid) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == uid;
}

}  // namespace

class OwnersTest : public FolderTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  }
  RunPlan Plan() { return {root_, database_folder_, "", {"FrmMain", "VRK Auto Backup v1.0.0"}}; }
  LocalTime DaysAgo(int days) {
    LocalTime t = CivilFromDays(DaysFromCivil(kNow.year, kNow.month, kNow.day) - days);
    t.minute = 1;
    return t;
  }
  // Two backups the engine makes on a root of that kind, 25 and 20 days ago, then a night
  // that fails: the last good copy stays and counts as the user's. False, with nothing
  // checked, when that kind cannot be mounted here.
  bool KeepsLastGoodCopyOn(const OwnerlessKind& kind) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    const std::string loop = dir_ / (std::string(kind.name) + ".loop");
    Mount mount(kind.command(dir_ / (std::string(kind.name) + ".img"), root_, loop), root_, loop);
    if (!mount.mounted()) return false;
    const std::string database = JoinPath(database_folder_, kDatabaseFileName);
    ExpectLastGoodCopyKept();
    // Back for the next kind, when the checks got as far as moving it aside.
    std::error_code not_moved;
    fs::rename(dir_ / "database.aside", database, not_moved);
    return true;
  }
  void ExpectLastGoodCopyKept() {
    FileSystem& real = RealFileSystem();
    BackupEngine engine(real, clock_, program_);
    const std::string older = BackUp(engine, 25);
    const std::string last_good = BackUp(engine, 20);
    // The mount shows every file as the other uid's, the user's own copy included.
    ASSERT_TRUE(OwnedBy(last_good, kOtherUid));
    ASSERT_TRUE(OwnedBy(JoinPath(last_good, kDatabaseFileName), kOtherUid));
    EXPECT_TRUE(real.OwnedByThisUser(last_good));
    EXPECT_TRUE(real.OwnedByThisUser(JoinPath(last_good, kDatabaseFileName)));

    // The restore window shows both as the user's own.
    {
      RestoreWindow restore(real, clock_, program_);
      ASSERT_TRUE(restore.Open());
      ASSERT_EQ(restore.Rows().size(), 2u);
      for (const auto& row : restore.Rows()) EXPECT_EQ(row.check, "Verified: bytes");
    }

    // Every night since failed: the database is gone. Tonight's cleanup keeps the last good
    // copy past its 14 days and deletes the older one.
    fs::rename(JoinPath(database_folder_, kDatabaseFileName), dir_ / "database.aside");
    clock_.Set(kNow);
    EXPECT_FALSE(engine.AutoBackup(Plan()).succeeded());
    EXPECT_TRUE(Exists(JoinPath(last_good, kDatabaseFileName)));
    EXPECT_FALSE(Exists(older));

    const std::optional<BackupStamp> newest = NewestCompleteBackup(root_, kNow, real);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->day, DaysFromCivil(kNow.year, kNow.month, kNow.day) - 20);
    const std::vector<ListedBackup> listed = ListBackups(root_, real);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].folder, last_good);
    EXPECT_TRUE(listed[0].owned);
    EXPECT_EQ(listed[0].check, CopyCheck::kVerified);
  }
  // A backup that the engine itself makes and proves, days ago.
  std::string BackUp(BackupEngine& engine, int days_ago) {
    clock_.Set(DaysAgo(days_ago));
    const RunOutcome outcome = engine.AutoBackup(Plan());
    EXPECT_TRUE(outcome.succeeded()) << outcome.failure->description;
    return JoinPath(root_, outcome.folder_name);
  }
};

TEST_F(OwnersTest, TheUsersCopiesCountAsTheUsersWhereTheFileSystemKeepsNoOwners) {
  std::string mounted;
  for (const OwnerlessKind& kind : kOwnerlessKinds) {
    SCOPED_TRACE(kind.name);
    if (KeepsLastGoodCopyOn(kind)) mounted += std::string(mounted.empty() ? "" : ", ") + kind.name;
  }
  if (mounted.empty()) GTEST_SKIP() << "no file system without owners could be mounted here";
  RecordProperty("mounted", mounted);
}

// On a file system that keeps owners (the test folder's own, a tmpfs), a copy of another uid is
// not the newest complete copy, even when it is newer than the user's own.
TEST_F(OwnersTest, AFolderOfAnotherUidStillIsAnotherUsersWhereTheFileSystemKeepsOwners) {
  for (const bool on_tmpfs : {false, true}) {
    SCOPED_TRACE(on_tmpfs ? "tmpfs" : "the test folder's file system");
    fs::remove_all(root_);
    fs::create_directories(root_);
    std::unique_ptr<Mount> mount;
    if (on_tmpfs) {
      mount =
          std::make_unique<Mount>("mount -t tmpfs -o size=16M tmpfs " + Quoted(root_), root_, "");
      if (!mount->mounted()) continue;
    }
    FileSystem& real = RealFileSystem();
    const std::string own = MakeProvenBackup(25, "the user's copy");
    const std::string others = MakeProvenBackup(20, "another user's copy");
    ASSERT_TRUE(::Run("chown -R " + std::to_string(kOtherUid) + ":" + std::to_string(kOtherUid) +
                      " " + Quoted(others)));
    EXPECT_FALSE(real.OwnedByThisUser(others));
    EXPECT_FALSE(real.OwnedByThisUser(JoinPath(others, kDatabaseFileName)));
    EXPECT_TRUE(real.OwnedByThisUser(own));

    const std::optional<BackupStamp> newest = NewestCompleteBackup(root_, kNow, real);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->day, DaysFromCivil(kNow.year, kNow.month, kNow.day) - 25);
    const std::vector<ListedBackup> listed = ListBackups(root_, real);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].folder, others);
    EXPECT_FALSE(listed[0].owned);
    EXPECT_TRUE(listed[1].owned);

    BackupEngine engine(real, clock_, program_);
    clock_.Set(kNow);
    engine.CleanAutoBackups(Plan());
    EXPECT_TRUE(Exists(JoinPath(own, kDatabaseFileName)));
  }
}
