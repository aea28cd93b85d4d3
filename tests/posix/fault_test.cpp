// Faults made for real where root can make them here (a full or read-only tmpfs, SIGKILL),
// and bad inputs on disk. Every case checks that nothing good is lost, that the failure
// leaves one entry in the error log naming what, where and why, and that the next run works
// once the fault is gone.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>

#include "app/backup_status.h"
#include "app/frm_main.h"
#include "backup/backup_folder_name.h"
#include "backup/mod_file_copy.h"
#include "engine_fixture.h"
#include "fake_form_host.h"
#include "platform/instance_lock.h"
#include "platform/mount_points.h"
#include "test_shell.h"

namespace fs = std::filesystem;

namespace {

// A small tmpfs mounted on a folder for the life of the object.
class Tmpfs {
 public:
  Tmpfs(const std::string& folder, const char* size) : folder_(folder) {
    fs::create_directories(folder);
    std::string options = std::string("size=") + size;
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    error_ = mounted_ ? "" : std::strerror(errno);
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Unmounts it, as pulling out a drive does.
  void Unmount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
  void SetReadOnly(bool read_only) {
    unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
    ASSERT_EQ(::mount(nullptr, folder_.c_str(), nullptr, flags, nullptr), 0)
        << std::strerror(errno);
  }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

#define REQUIRE_MOUNTED(tmpfs) \
  if (!(tmpfs).mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << (tmpfs).error()

// A window whose folder picker always answers "/srv/chosen".
struct ChoosingUi : FakeFormHost {
  std::string BrowseForFolder(const std::string&) override { return "/srv/chosen"; }
};

}  // namespace

class FaultTest : public EngineTest {
 protected:
  std::string Today() { return JoinPath(root_, "AutoBackup_12-22-2026_12-01-05-AM"); }
  std::string TodaysCopy() { return JoinPath(Today(), "database.vrk"); }
  bool NoPartialCopies() {
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
      if (entry.path().extension() == ".partial") return false;
    return true;
  }
  // One entry in the log: a single error report, after a failure line when a copy failed.
  void ExpectOneEntryNaming(const std::string& what, const std::string& why) {
    std::string log = ErrorLogText();
    EXPECT_EQ(ErrorReports(), 1) << log;
    EXPECT_LE(FailureLines(), 1) << log;
    EXPECT_NE(log.find(what), std::string::npos) << "want " << what << " in " << log;
    EXPECT_NE(log.find(why), std::string::npos) << "want " << why << " in " << log;
  }
  // The program folder on tmpfs, holding the usual settings file, made read-only.
  void MakeReadOnlyProgramFolder(Tmpfs& tmpfs) {
    dir_.Write("program/settings.ini", SettingsText(root_, database_folder_));
    tmpfs.SetReadOnly(true);
  }
  void ExpectNextRunWorks() {
    fs::remove(dir_ / "program/errorlog.txt");
    fs::remove_all(Today());
    faulty_.Clear();
    dir_.Write("data/database.vrk", kDatabase);
    Run();
    EXPECT_EQ(ReadWhole(TodaysCopy()), kDatabase) << ErrorLogText();
    EXPECT_EQ(ErrorLogText(), "<missing>");
  }
};

TEST_F(FaultTest, TheBackupRootFillsUpDuringTheCopy) {
  Tmpfs tmpfs(root_, "4m");
  REQUIRE_MOUNTED(tmpfs);
  std::string good = MakeBackup(2);
  dir_.Write("data/database.vrk", Random(6u << 20, 1));

  Run();
  ExpectOneEntryNaming("Save To:" + Today(), std::strerror(ENOSPC));
  // The report names the file that filled the disk by its path in tonight's folder, not by the
  // descriptor the run wrote it through.
  EXPECT_NE(ErrorLogText().find("\"" + Today() + "/database.vrk"), std::string::npos)
      << ErrorLogText();
  EXPECT_EQ(ErrorLogText().find("/proc/self/fd"), std::string::npos) << ErrorLogText();
  EXPECT_FALSE(Exists(TodaysCopy()));
  EXPECT_TRUE(NoPartialCopies()) << "the space must be given back";
  EXPECT_EQ(ReadWhole(JoinPath(good, "database.vrk")), "old");
  ExpectNextRunWorks();
}

// A real full disk and a real read-only mount give failures of their kind, whose short reason
// is the OS's own message, both for a single call and for a whole run.
TEST_F(FaultTest, RealFaultsOnAMountHaveTheirKindAndTheOsMessage) {
  Tmpfs tmpfs(root_, "1m");
  REQUIRE_MOUNTED(tmpfs);
  FileSystem& real = RealFileSystem();
  dir_.Write("data/database.vrk", Random(2u << 20, 2));
  std::optional<RunOutcome> run = Run();
  ASSERT_TRUE(run && run->failure);
  EXPECT_EQ(run->failure->kind, SystemError::kNoSpace) << run->failure->description;
  EXPECT_EQ(ShortReason(*run->failure), std::strerror(ENOSPC));

  struct Case {
    const char* name;
    std::function<void()> work;
    SystemError kind;
    int error;
  };
  const Case cases[] = {
      {"a full disk",
       [&] { real.WriteFileAtomically(JoinPath(root_, "big"), Random(2u << 20, 3)); },
       SystemError::kNoSpace, ENOSPC},
      {"a read-only mount", [&] { real.MakeFolder(JoinPath(root_, "new")); },
       SystemError::kReadOnly, EROFS},
  };
  for (const Case& c : cases) {
    if (c.error == EROFS) tmpfs.SetReadOnly(true);
    std::optional<Failure> failure = CatchFailure(c.work);
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->kind, c.kind) << c.name << ": " << failure->description;
    EXPECT_EQ(failure->number, c.error) << c.name;
    EXPECT_EQ(ShortReason(*failure), std::strerror(c.error)) << c.name;
  }
}

TEST_F(FaultTest, TheBackupRootIsReadOnly) {
  Tmpfs tmpfs(root_, "4m");
  REQUIRE_MOUNTED(tmpfs);
  std::string good = MakeBackup(2);
  tmpfs.SetReadOnly(true);

  Run();
  ExpectOneEntryNaming("Save To:" + Today(), std::strerror(EROFS));
  EXPECT_EQ(ReadWhole(JoinPath(good, "database.vrk")), "old");
  tmpfs.SetReadOnly(false);
  ExpectNextRunWorks();
}

TEST_F(FaultTest, ExpiredBackupsOnAReadOnlyRootAreReportedAndKept) {
  Tmpfs tmpfs(root_, "4m");
  REQUIRE_MOUNTED(tmpfs);
  MakeBackup(1);
  std::string expired = MakeBackup(20);
  tmpfs.SetReadOnly(true);
  Clean();
  ExpectOneEntryNaming("Delete file \"" + expired, std::strerror(EROFS));
  EXPECT_EQ(ReadWhole(JoinPath(expired, "database.vrk")), "old");
}

TEST_F(FaultTest, TheBackupRootIsMissingAFileOrALink) {
  struct Case {
    const char* name;
    std::function<void()> make;
    bool copy_made;
    int reports;   // from the cleanup, which cannot list the root, and after a failure line
    int failures;  // from the copy
  };
  dir_.Write("elsewhere/AutoBackup_01-01-2020_12-01-00-AM/database.vrk", "expired, behind a link");
  dir_.Write("elsewhere/AutoBackup_12-21-2026_12-01-00-AM/database.vrk", "recent, behind a link");
  const Case cases[] = {
      {"missing", [&] {}, true, 1, 0},
      {"a file", [&] { dir_.Write("backups", "not a folder"); }, false, 2, 1},
      {"a link to a folder", [&] { fs::create_directory_symlink(dir_ / "elsewhere", root_); }, true,
       0, 0},
      {"a dangling link", [&] { fs::create_directory_symlink(dir_ / "nowhere", root_); }, false, 2,
       1},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    fs::remove(dir_ / "program/errorlog.txt");
    c.make();
    Run();
    EXPECT_EQ(Exists(TodaysCopy()), c.copy_made) << c.name;
    EXPECT_EQ(ErrorReports(), c.reports) << c.name << ErrorLogText();
    EXPECT_EQ(FailureLines(), c.failures) << c.name << ErrorLogText();
    EXPECT_TRUE(NoPartialCopies()) << c.name;
  }
  // Through the link the root's own backups are cleaned like any others.
  EXPECT_FALSE(dir_.Exists("elsewhere/AutoBackup_01-01-2020_12-01-00-AM"));
  EXPECT_TRUE(fs::is_symlink(root_));
}

TEST_F(FaultTest, ABackupRootOnADriveThatIsGoneIsNotMadeOnTheSystemDisk) {
  // A drive mounted where the desktop mounts it, holding the backup root.
  const std::string drive = dir_ / "media/usb-drive";
  Tmpfs tmpfs(drive, "4m");
  REQUIRE_MOUNTED(tmpfs);
  const std::string root = JoinPath(drive, "Backups");
  fs::create_directory(root);
  dir_.Write("program/settings.ini", SettingsText(root, database_folder_));
  host_.backup_box = root;
  Run();
  EXPECT_EQ(
      ReadWhole(JoinPath(JoinPath(root, "AutoBackup_12-22-2026_12-01-05-AM"), "database.vrk")),
      kDatabase)
      << ErrorLogText();

  // The drive is pulled out, and the desktop removes its mount folder.
  tmpfs.Unmount();
  fs::remove(drive);
  fs::remove(dir_ / "program/errorlog.txt");
  clock_.Set(LocalTime{2026, 12, 23, 0, 1, 5});
  Run();
  EXPECT_FALSE(fs::exists(drive)) << "nothing is made where the drive was";
  EXPECT_EQ(FailureLines(), 1);
  EXPECT_NE(ErrorLogText().find("the backup folder \"" + root +
                                "\" does not exist; is its drive connected?"),
            std::string::npos)
      << ErrorLogText();
}

// A folder of the system disk that a tmpfs is mounted on, chosen as the backup root or holding
// it. The tmpfs is unmounted with its folder kept, as a drive in /etc/fstab or under a mount
// folder made by hand is pulled out, then mounted again.
TEST_F(FaultTest, ARootChosenOnADriveIsRefusedWhileTheDriveIsOutAndItsFolderStays) {
  struct Case {
    const char* name;
    const char* below;  // the root below the mount folder
    bool chosen;        // through the picker, else typed into settings.ini by hand
    bool refused;       // the run with the drive out fails
  };
  const Case cases[] = {
      {"the mount folder itself, chosen", "", true, true},
      {"a folder on the drive, chosen", "Backups", true, true},
      // Old rules: the folder's parent exists, so the root is made there.
      {"a folder on the drive, typed by hand", "Backups", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string drive = dir_ / (std::string("drive-") + c.below);
    const std::string root = *c.below ? JoinPath(drive, c.below) : drive;
    Tmpfs tmpfs(drive, "4m");
    REQUIRE_MOUNTED(tmpfs);
    fs::create_directories(root);
    fs::remove(dir_ / "program/errorlog.txt");
    FakeFormHost ui;
    ui.picked = root;
    if (!c.chosen) dir_.Write("program/settings.ini", SettingsText(root, database_folder_));
    FrmMain form(ui, faulty_, clock_, program_);
    form.Load();
    EXPECT_TRUE(ui.Settle(form));
    if (c.chosen) form.Command4Click();
    EXPECT_TRUE(ui.Settle(form));
    ASSERT_EQ(form.Text1(), root);
    EXPECT_EQ(BackupVolumeFor(StoredSetting(Settings::Key::kBackupVolume), root),
              c.chosen ? VolumeOf(root) : "");
    clock_.Set(LocalTime{2026, 12, 22, 9, 0, 0});
    form.Command2Click();
    EXPECT_TRUE(ui.Settle(form));
    EXPECT_TRUE(
        fs::exists(JoinPath(JoinPath(root, "AutoBackup_12-22-2026_09-00-00-AM"), "database.vrk")))
        << ErrorLogText();

    tmpfs.Unmount();
    ASSERT_TRUE(fs::is_directory(drive));
    ASSERT_EQ(VolumeOf(root), VolumeOf(dir_.path())) << "the folder is on the system disk now";
    clock_.Set(LocalTime{2026, 12, 22, 9, 5, 0});
    form.Command2Click();
    EXPECT_TRUE(ui.Settle(form));
    EXPECT_EQ(fs::is_empty(drive), c.refused) << "nothing is made on the system disk";
    EXPECT_EQ(FailureLines(), c.refused ? 1 : 0) << ErrorLogText();
    EXPECT_EQ(ErrorLogText().find("the backup drive for \"" + root + "\" is not connected") !=
                  std::string::npos,
              c.refused)
        << ErrorLogText();
    fs::remove_all(root);

    // The drive is back, empty: the root on it is made again.
    fs::remove(dir_ / "program/errorlog.txt");
    Tmpfs again(drive, "4m");
    REQUIRE_MOUNTED(again);
    clock_.Set(LocalTime{2026, 12, 22, 9, 10, 0});
    form.Command2Click();
    EXPECT_TRUE(ui.Settle(form));
    EXPECT_TRUE(
        fs::exists(JoinPath(JoinPath(root, "AutoBackup_12-22-2026_09-10-00-AM"), "database.vrk")))
        << ErrorLogText();
    EXPECT_EQ(FailureLines(), 0) << ErrorLogText();
  }
}

// A bind mount of a folder onto another for the life of the object.
class BindMount {
 public:
  BindMount(const std::string& from, const std::string& to) : to_(to) {
    fs::create_directories(to);
    mounted_ = ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    if (mounted_) ::umount2(to_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string to_;
  bool mounted_ = false;
};

TEST_F(FaultTest, AVolumeIsKnownByItselfNotByThePathThatReachesIt) {
  const std::string system_disk = VolumeOf(dir_.path());
  // In a chroot the mount table may show no file system for the test's own folder.
  if (system_disk.empty())
    GTEST_SKIP() << "the mount table shows no file system for " << dir_.path();
  const std::string first_folder = dir_ / "first drive";  // a blank in the mount point
  Tmpfs first(first_folder, "1m");
  REQUIRE_MOUNTED(first);
  Tmpfs second(dir_ / "second", "1m");
  REQUIRE_MOUNTED(second);
  fs::create_directories(first_folder + "/Backups/inner");
  BindMount bound(first_folder + "/Backups", dir_ / "bound");
  ASSERT_TRUE(bound.mounted());
  fs::create_directory_symlink(first_folder + "/Backups", dir_ / "link");

  const std::string volume = VolumeOf(first_folder);
  EXPECT_NE(volume, system_disk);
  EXPECT_NE(volume, VolumeOf(dir_ / "second")) << "two tmpfs are two volumes";
  EXPECT_EQ(volume.find(' '), std::string::npos) << volume;
  for (const std::string& path : {first_folder + "/Backups/inner", first_folder + "/not/made/yet",
                                  dir_ / "bound/inner", dir_ / "link", dir_ / "link/inner"})
    EXPECT_EQ(VolumeOf(path), volume) << path;
  EXPECT_EQ(VolumeOf(dir_ / "not made/either"), system_disk);

  // Stored and read back through the settings file.
  SaveSetting(Settings::Key::kBackupVolume, BackupVolumeSetting(volume, first_folder));
  EXPECT_EQ(BackupVolumeFor(StoredSetting(Settings::Key::kBackupVolume), first_folder), volume);

  first.Unmount();
  EXPECT_EQ(VolumeOf(first_folder), system_disk);
  Tmpfs again(first_folder, "1m");
  REQUIRE_MOUNTED(again);
  EXPECT_EQ(VolumeOf(first_folder), volume) << "the same drive back at its place";
}

TEST(MountPointTest, FoldersWhereRemovableDrivesMount) {
  const std::pair<const char*, bool> cases[] = {
      {"/media/usb", true},
      {"/media/anna", true},
      {"/media/anna/USB", true},
      {"/run/media/anna/USB", true},
      {"/mnt/backup", true},
      {"/mnt/backup/", true},
      {"/media/anna/USB/Backups", false},
      {"/mnt/backup/Backups", false},
      {"/srv/backups", false},
      {"/media", false},
      {"/home/anna/media/usb", false},
      {"/run/media/anna", false},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(IsRemovableMountPoint(path), expected) << path;
}

TEST_F(FaultTest, SourcesThatAreNotAGoodRegularFile) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string why;
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, std::strerror(ENOENT)},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, std::strerror(EISDIR)},
      {"a FIFO nobody writes to",
       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       std::strerror(EINVAL)},
      {"a device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       std::strerror(EINVAL)},
      {"empty", [](const std::string& p) { std::ofstream{p}; }, "empty"},
  };
  std::string good = MakeBackup(3);
  for (const Case& c : cases) {
    fs::remove(dir_ / "program/errorlog.txt");
    fs::remove_all(Today());
    fs::remove_all(dir_ / "data/database.vrk");
    c.make(dir_ / "data/database.vrk");
    Run();
    ExpectOneEntryNaming("Save From:" + (dir_ / "data/database.vrk"), c.why);
    EXPECT_FALSE(Exists(TodaysCopy())) << c.name;
    EXPECT_TRUE(NoPartialCopies()) << c.name;
  }
  EXPECT_EQ(ReadWhole(JoinPath(good, "database.vrk")), "old");
  fs::remove_all(dir_ / "data/database.vrk");
  ExpectNextRunWorks();
}

namespace {

// Writes to the source while each copy attempt is in flight, as a busy database would:
// for the first `writes` attempts, in place (same size) or by growing it.
class BusySource : public FaultyFileSystem {
 public:
  BusySource(FileSystem& inner, int writes, bool grow)
      : FaultyFileSystem(inner), writes_(writes), grow_(grow) {}
  CopiedData CopyData(const std::string& source, const std::string& destination,
                      std::uint64_t chunk_bytes, const CopyProgress& progress) override {
    CopiedData copied = FaultyFileSystem::CopyData(source, destination, chunk_bytes, progress);
    if (writes_-- > 0) {
      std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary |
                                    (grow_ ? std::ios::app : std::ios::openmode{}));
      file.write("NEWSTATE", 8);
    }
    return copied;
  }

 private:
  int writes_;
  bool grow_;
};

}  // namespace

TEST_F(FaultTest, ASourceWrittenDuringTheCopyIsTriedAgainThenKeptWithAWarning) {
  struct Case {
    const char* name;
    int writes;
    bool grow;
    bool warned;  // every try saw a change: the last copy is kept, and flagged
  };
  const Case cases[] = {
      {"grows once", 1, true, false},
      {"changes in place twice", 2, false, false},
      {"keeps growing", 3, true, true},
      {"keeps changing in place", 3, false, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string source = dir.Write("database.vrk", std::string(100000, 'a'));
    // An old timestamp, so any write during the copy shows in it.
    fs::last_write_time(source, fs::file_time_type::clock::now() - std::chrono::hours(1));
    dir.MakeFolder("backup");
    BusySource busy(RealFileSystem(), c.writes, c.grow);
    CopyOutcome outcome =
        CopySingleFile(source, dir / "backup/database.vrk", 0, busy, clock_, nullptr);
    ASSERT_FALSE(outcome.failure) << c.name << ": " << outcome.failure->description;
    EXPECT_EQ(outcome.warning.has_value(), c.warned) << c.name;
    ASSERT_TRUE(dir.Exists("backup/database.vrk")) << c.name;
    if (c.warned) {
      EXPECT_NE(outcome.warning->description.find("changed while it was being copied"),
                std::string::npos)
          << outcome.warning->description;
    } else {
      EXPECT_EQ(ReadWhole(dir / "backup/database.vrk"), ReadWhole(source)) << c.name;
    }
    EXPECT_TRUE(PartialCopiesIn(dir / "backup", RealFileSystem()).empty()) << c.name;
  }
}

TEST_F(FaultTest, ADatabaseAnotherProcessKeepsWritingIsStillBackedUp) {
  const std::string database = dir_.Write("data/database.vrk", Random(16u << 20, 4));
  pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // The database's own program: a small write in place every millisecond.
    int fd = ::open(database.c_str(), O_WRONLY);
    for (unsigned i = 0; fd >= 0 && i < 60000; ++i) {
      (void)!::pwrite(fd, &i, sizeof i, (i * 4096) % (16u << 20));
      ::usleep(1000);
    }
    ::_exit(0);
  }
  Run();
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);

  std::string log = ErrorLogText();
  EXPECT_EQ(FailureLines(), 0) << log;
  EXPECT_EQ(ErrorReports(), 1) << log;
  EXPECT_NE(log.find("may be from the middle of a change"), std::string::npos) << log;
  EXPECT_EQ(clock_.Slept(), 2 * CopyRetry{}.pause) << "no pause between the three tries";
  // The copy that may be torn is marked so beside itself, for the restore window.
  EXPECT_TRUE(Exists(JoinPath(ParentFolder(TodaysCopy()), kInUseMarkerName)));
  ASSERT_TRUE(Exists(TodaysCopy()));
  EXPECT_EQ(fs::file_size(TodaysCopy()), 16u << 20);
  EXPECT_TRUE(NoPartialCopies());
}

TEST_F(FaultTest, KilledInTheMiddleOfACopy) {
  std::string good = MakeBackup(20);  // the only complete copy, and expired
  dir_.Write("data/database.vrk", Random(48u << 20, 2));
  std::string killed_folder = JoinPath(root_, "AutoBackup_12-21-2026_12-01-00-AM");
  fs::create_directory(killed_folder);
  std::string destination = JoinPath(killed_folder, "database.vrk");

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    CopySingleFile(dir_ / "data/database.vrk", destination, 0, RealFileSystem(), clock_,
                   [&](std::uint64_t, std::uint64_t) {
                     char signal_byte = 'x';
                     (void)!::write(pipe_fds[1], &signal_byte, 1);
                     ::usleep(200000);
                   });
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char byte;
  ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1) << "the copy never reached its first chunk";
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_FALSE(Exists(destination)) << "a partial copy must never be named database.vrk";
  EXPECT_EQ(PartialCopiesIn(killed_folder, RealFileSystem()).size(), 1u);
  // The leftover of the killed copy is no backup: the last good copy stays, and the next run's
  // cleanup removes the leftover, which no running copy holds any more.
  Clean();
  EXPECT_EQ(ReadWhole(JoinPath(good, "database.vrk")), "old");
  EXPECT_TRUE(NoPartialCopies());
  EXPECT_FALSE(Exists(killed_folder)) << "the killed run's folder held nothing else: no backup";
  EXPECT_EQ(ErrorLogText(), "<missing>");
  // And the next copy into a folder of that name starts cleanly.
  fs::create_directory(killed_folder);
  EXPECT_EQ(
      CopySingleFile(dir_ / "data/database.vrk", destination, 0, RealFileSystem(), clock_, nullptr)
          .failure,
      std::nullopt);
  EXPECT_EQ(ReadWhole(destination), ReadWhole(dir_ / "data/database.vrk"));
  EXPECT_TRUE(NoPartialCopies());
}

TEST_F(FaultTest, StoppedDuringACopyTheNextRunStartsCleanly) {
  dir_.Write("data/database.vrk", Random(40u << 20, 3));
  EXPECT_THROW(Run([&](int) {
                 if (!PartialCopiesIn(Today(), RealFileSystem()).empty())
                   throw JobStopped{};  // inside the copy
               }),
               JobStopped);
  EXPECT_FALSE(Exists(TodaysCopy()));

  BackupEngine next_start(RealFileSystem(), clock_, dir_ / "program");
  next_start.AutoBackup(Plan());
  EXPECT_EQ(ReadWhole(TodaysCopy()), ReadWhole(dir_ / "data/database.vrk"));
  EXPECT_TRUE(NoPartialCopies());
  EXPECT_EQ(ErrorLogText(), "<missing>");
}

TEST_F(FaultTest, DamagedSettingsFiles) {
  std::string valid = SettingsText(root_, database_folder_);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string text1;  // what the box shows after loading
    bool set_aside;     // the file holds no settings: the choice keeps it under another name
    int load_reports = 1;
  };
  const Case cases[] = {
      {"random bytes", [](const std::string& p) { std::ofstream(p) << Random(4096, 4); }, "", true},
      // To the profile functions the value is "/"; it is not used, and the file is kept.
      {"a NUL inside a value",
       [&](const std::string& p) {
         std::ofstream(p) << std::string("[main]\r\nbackuplocation=/\0", 25) + root_ +
                                 "\r\ndatabaselocation=" + database_folder_ + "\r\n";
       },
       "", false},
      // Longer than any folder path: not used, and told at the start.
      {"a line of several megabytes",
       [&](const std::string& p) {
         std::ofstream(p) << "[main]\r\nbackuplocation=/" + std::string(5u << 20, 'x') +
                                 "\r\ndatabaselocation=" + database_folder_ + "\r\n";
       },
       "", false},
      {"100 MB",
       [&](const std::string& p) {
         std::ofstream out(p);
         out << valid;
         std::string comment = ";" + std::string(1022, ' ') + "\n";
         for (int i = 0; i < 100 * 1024; ++i) out << comment;
       },
       "", true},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, "", true},
  };
  for (const Case& c : cases) {
    std::string settings = dir_ / "program/settings.ini";
    fs::remove_all(settings);
    fs::remove(dir_ / "program/errorlog.txt");
    c.make(settings);
    auto before = fs::is_regular_file(settings) ? fs::file_size(settings) : 0;
    std::string content_before = fs::is_regular_file(settings) ? ReadWhole(settings) : "";

    ChoosingUi ui;
    FrmMain form(ui, faulty_, clock_, dir_ / "program");
    form.Load();
    EXPECT_TRUE(ui.Settle(form));
    EXPECT_EQ(form.Text1(), c.text1) << c.name;
    EXPECT_EQ(form.Text2().size() < 40000, true) << c.name;

    EXPECT_EQ(ErrorReports(), c.load_reports) << c.name << ": an unreadable file is logged";

    form.Command4Click();
    EXPECT_TRUE(ui.Settle(form));
    EXPECT_EQ(form.Text1(), "/srv/chosen") << c.name;
    EXPECT_EQ(StoredSetting(Settings::Key::kBackupLocation), "/srv/chosen") << c.name;
    if (!c.set_aside) {
      // Read like any settings file: the other key is kept.
      EXPECT_EQ(StoredSetting(Settings::Key::kDatabaseLocation), database_folder_) << c.name;
      EXPECT_EQ(ErrorReports(), c.load_reports) << c.name << ErrorLogText();
      continue;
    }
    // A file that was not understood is never overwritten: kept, and the log says so.
    std::string kept = dir_ / "program/settings.ini.unreadable";
    if (fs::is_regular_file(kept)) {
      EXPECT_EQ(fs::file_size(kept), before) << c.name;
      EXPECT_TRUE(ReadWhole(kept) == content_before) << c.name;
    } else {
      EXPECT_TRUE(fs::is_directory(kept)) << c.name;
    }
    fs::remove_all(kept);
    EXPECT_EQ(ErrorReports(), 3) << c.name << ": loaded, set aside, replaced\n" << ErrorLogText();

    // No backup goes anywhere but a root the user chose.
    form.Command2Click();
    EXPECT_TRUE(ui.Settle(form));
    EXPECT_FALSE(Exists(JoinPath("/", "AutoBackup_12-22-2026_12-01-05-AM"))) << c.name;
    EXPECT_FALSE(Exists(Today())) << c.name;
  }
}

TEST_F(FaultTest, TheSettingsFileCannotBeWritten) {
  std::string program = dir_ / "program";
  Tmpfs tmpfs(program, "1m");
  REQUIRE_MOUNTED(tmpfs);
  MakeReadOnlyProgramFolder(tmpfs);
  ChoosingUi ui;
  FrmMain form(ui, RealFileSystem(), clock_, program);
  form.Load();
  EXPECT_TRUE(ui.Settle(form));
  form.Command4Click();
  EXPECT_TRUE(ui.Settle(form));
  EXPECT_EQ(form.Text1(), "/srv/chosen");
  EXPECT_EQ(ReadIniValue("main", "backuplocation", program + "/settings.ini"), root_);
}

TEST_F(FaultTest, AFolderChoiceTheSettingsFileCannotTakeIsToldAndUsed) {
  struct Case {
    const char* name;
    // Makes the fault in the program folder; false when this system cannot make it.
    std::function<bool(const std::string& program, Tmpfs& tmpfs)> fault;
    const char* why;  // what the notice says
  };
  struct Immutable {
    std::string path;
    ~Immutable() {
      if (!path.empty()) (void)!std::system(("chattr -i '" + path + "' 2>/dev/null").c_str());
    }
  } immutable;
  const Case cases[] = {
      {"settings.ini immutable",
       [&](const std::string& program, Tmpfs&) {
         immutable.path = program + "/settings.ini";
         return std::system(("chattr +i '" + immutable.path + "' 2>/dev/null").c_str()) == 0;
       },
       std::strerror(EPERM)},
      {"the program's disk full",
       [](const std::string& program, Tmpfs&) {
         std::ofstream fill(program + "/fill");
         std::string block(1 << 16, 'x');
         while (fill.write(block.data(), block.size())) {
         }
         return true;
       },
       std::strerror(ENOSPC)},
      {"the program folder read-only",
       [](const std::string&, Tmpfs& tmpfs) {
         tmpfs.SetReadOnly(true);
         return true;
       },
       std::strerror(EROFS)},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string n = std::to_string(index++);
    const std::string program = dir_ / ("program-" + n);
    Tmpfs tmpfs(program, "1m");
    REQUIRE_MOUNTED(tmpfs);
    dir_.Write("program-" + n + "/settings.ini", SettingsText(root_, database_folder_));
    const std::string new_data = dir_.MakeFolder("new-data-" + n);
    dir_.Write("new-data-" + n + "/database.vrk", "the new database");
    const std::string new_root = dir_.MakeFolder("new-root-" + n);
    MakeBackup(1, true, new_root);
    const std::string expired_in_new_root = MakeBackup(20, true, new_root);
    if (!c.fault(program, tmpfs)) {
      std::cout << "skipped \"" << c.name << "\": this file system has no immutable files\n";
      continue;
    }

    FakeFormHost ui;
    FrmMain form(ui, RealFileSystem(), clock_, program);
    form.Load();
    EXPECT_TRUE(ui.Settle(form));
    ui.picked = new_data;
    form.Command1Click();
    EXPECT_TRUE(ui.Settle(form));
    ui.picked = new_root;
    form.Command4Click();
    EXPECT_TRUE(ui.Settle(form));
    EXPECT_EQ(form.Text2(), new_data) << c.name;
    EXPECT_EQ(ReadIniValue("main", "databaselocation", program + "/settings.ini"), database_folder_)
        << c.name;
    ASSERT_EQ(ui.notices.size(), 2u) << c.name;
    EXPECT_EQ(ui.notices[0], "The new folder could not be saved in settings.ini: " +
                                 std::string(c.why) + "; it is used until the program ends.")
        << c.name;
    EXPECT_EQ(form.Status().Look(kNow), IconLook::kWarning) << c.name;

    form.Command2Click();
    EXPECT_TRUE(ui.Settle(form));
    const std::string made = new_root + "/AutoBackup_12-22-2026_12-01-05-AM";
    EXPECT_EQ(ReadWhole(made + "/database.vrk"), "the new database") << c.name;
    EXPECT_FALSE(Exists(expired_in_new_root)) << c.name;
    EXPECT_FALSE(Exists(Today())) << c.name << ": nothing goes to the root in settings.ini";
    EXPECT_EQ(ui.told.back(), MadeBackupNotice(new_root, BaseName(made))) << c.name;
    if (!immutable.path.empty()) {
      (void)!std::system(("chattr -i '" + immutable.path + "'").c_str());
      immutable.path.clear();
    }
  }
}

TEST_F(FaultTest, TheErrorLogCannotBeWritten) {
  std::string program = dir_ / "program";
  Tmpfs tmpfs(program, "1m");
  REQUIRE_MOUNTED(tmpfs);
  MakeReadOnlyProgramFolder(tmpfs);
  FakeHost host;
  host.backup_box = root_;
  host.database_box = database_folder_;
  BackupEngine engine(RealFileSystem(), clock_, program);

  fs::remove(dir_ / "data/database.vrk");
  engine.AutoBackup(PlanOf(host));  // fails, and cannot say so in the log
  EXPECT_FALSE(fs::exists(program + "/errorlog.txt"));
  EXPECT_FALSE(fs::exists(Today())) << "the failed run's empty folder is not left behind";
  EXPECT_TRUE(engine.LogEntryLost());
  // The window's icon says so instead.
  ChoosingUi ui;
  FrmMain form(ui, RealFileSystem(), clock_, program);
  form.Load();
  EXPECT_TRUE(ui.Settle(form));
  form.Command2Click();
  EXPECT_TRUE(ui.Settle(form));
  EXPECT_NE(form.Status().Tooltip(clock_.Now()).find("\nerrorlog.txt cannot be written"),
            std::string::npos)
      << form.Status().Tooltip(clock_.Now());
  EXPECT_EQ(form.Status().Look(clock_.Now()), IconLook::kWarning);

  dir_.Write("data/database.vrk", kDatabase);
  engine.AutoBackup(PlanOf(host));  // the run goes on regardless
  EXPECT_EQ(ReadWhole(TodaysCopy()), kDatabase);
}

TEST_F(FaultTest, ALockFileInAReadOnlyFolderStillLocks) {
  // A read-only settings folder cannot take a new lock file; one that is there still locks.
  std::string folder = dir_ / "settings";
  Tmpfs tmpfs(folder, "1m");
  REQUIRE_MOUNTED(tmpfs);
  const std::string made = JoinPath(folder, "made.lock");
  { InstanceLock maker(made); }
  tmpfs.SetReadOnly(true);

  InstanceLock holder(made);
  InstanceLock other(made);
  EXPECT_EQ(holder.state(), InstanceLock::State::kTaken)
      << (holder.failure() ? holder.failure()->description : "");
  EXPECT_EQ(other.state(), InstanceLock::State::kHeldByOther);
  EXPECT_FALSE(holder.WriteNote("socket=/x\n")) << "a read-only file takes no note";

  InstanceLock missing(JoinPath(folder, "missing.lock"));
  EXPECT_EQ(missing.state(), InstanceLock::State::kUnavailable);
  ASSERT_TRUE(missing.failure());
  EXPECT_EQ(missing.failure()->number, EROFS);
}

TEST_F(FaultTest, AFifoInPlaceOfTheLockFileDoesNotHoldUpTheStart) {
  const std::string fifo = dir_ / "fifo.lock";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  InstanceLock lock(fifo);
  EXPECT_EQ(lock.state(), InstanceLock::State::kUnavailable);
  EXPECT_EQ(lock.ReadNote(), "");
}

TEST_F(FaultTest, AnExpiredBackupOfAnyShapeIsRemovedCompletely) {
  MakeBackup(0);
  std::string expired = MakeBackup(30);
  dir_.Write("outside/precious", "keep");
  // 100,000 entries in one folder.
  std::string many = JoinPath(expired, "many");
  fs::create_directory(many);
  for (int i = 0; i < 100000; ++i) {
    int fd = ::open((many + "/" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // Names that are not UTF-8, hidden and read-only entries.
  dir_.Write(BaseName(root_) + "/" + BaseName(expired) + "/\xff\xfe\x80 latin-1 \xe9", "x");
  dir_.Write(BaseName(root_) + "/" + BaseName(expired) + "/.hidden/.also", "x");
  std::string locked = JoinPath(expired, "locked");
  dir_.Write(BaseName(root_) + "/" + BaseName(expired) + "/locked/file", "x");
  fs::permissions(locked + "/file", fs::perms::owner_read);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // A tree 1,000 levels deep, with a link out of the root at the bottom.
  std::string deep = expired;
  for (int i = 0; i < 1000; ++i) deep += "/d";
  fs::create_directories(deep);
  fs::create_directory_symlink(dir_ / "outside", deep + "/out");
  fs::create_directory_symlink(dir_ / "outside", JoinPath(expired, "out"));

  Clean();
  EXPECT_FALSE(Exists(expired)) << ErrorLogText();
  EXPECT_EQ(ErrorLogText(), "<missing>");
  EXPECT_EQ(ReadWhole(dir_ / "outside/precious"), "keep");
}

TEST_F(FaultTest, AFileNotEvenRootCanDeleteKeepsOnlyItsOwnFolder) {
  MakeBackup(0);
  std::string stuck = MakeBackup(20);
  std::string older = MakeBackup(25);
  std::string newer = MakeBackup(15);
  const std::string immutable = dir_.Write(BaseName(root_) + "/" + BaseName(stuck) + "/notes", "x");
  if (std::system(("chattr +i '" + immutable + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "this file system has no immutable files";
  struct Unlock {
    std::string path;
    ~Unlock() { (void)!std::system(("chattr -i '" + path + "'").c_str()); }
  } unlock{immutable};

  Clean();
  EXPECT_FALSE(Exists(older)) << ErrorLogText();
  EXPECT_FALSE(Exists(newer)) << "the cleanup goes on after the stuck folder";
  EXPECT_TRUE(Exists(immutable));
  ExpectOneEntryNaming(immutable, std::strerror(EPERM));
}

TEST_F(FaultTest, TwoProgramsWithOneBackupRootNeverOverwriteEachOthersCopy) {
  // Two programs, each with its own database, start their runs in the same second.
  const int kRounds = 10;
  const std::string databases[] = {Random(2u << 20, 11), Random(2u << 20, 12)};
  std::string programs[2];
  for (int p = 0; p < 2; ++p) {
    std::string name = "program" + std::to_string(p);
    std::string data = "data" + std::to_string(p);
    dir_.Write(data + "/database.vrk", databases[p]);
    dir_.Write(name + "/settings.ini", SettingsText(root_, dir_ / data));
    programs[p] = dir_ / name;
  }
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = ::fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      ::close(go[1]);
      FakeHost host;
      host.backup_box = root_;
      host.database_box = dir_ / ("data" + std::to_string(p));
      FakeClock clock;
      BackupEngine engine(RealFileSystem(), clock, programs[p]);
      for (int round = 0; round < kRounds; ++round) {
        char byte;
        if (::read(go[0], &byte, 1) != 1) ::_exit(2);
        clock.Set(LocalTime{2026, 12, 22, 0, 1 + 2 * round, 5});
        engine.AutoBackup(PlanOf(host));
      }
      ::_exit(0);
    }
  }
  ::close(go[0]);
  for (int round = 0; round < kRounds; ++round) {
    (void)!::write(go[1], "gg", 2);  // both start this round together
    ::usleep(300000);
  }
  ::close(go[1]);
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Every round left both copies, whole, in two folders of consecutive seconds.
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> found;
    for (int second : {5, 6}) {
      LocalTime when{2026, 12, 22, 0, 1 + 2 * round, second};
      std::string copy = JoinPath(JoinPath(root_, BackupFolderName(when, when)), "database.vrk");
      found.push_back(ReadWhole(copy));
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected(std::begin(databases), std::end(databases));
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(found == expected) << "round " << round;
  }
  for (const std::string& program : programs)
    EXPECT_FALSE(Exists(JoinPath(program, "errorlog.txt")))
        << ReadWhole(JoinPath(program, "errorlog.txt"));
  EXPECT_TRUE(NoPartialCopies());
}

namespace {

// Work run in a child process, as a second copy of the program would run it: the child ends
// with status 0 when work returned true, 1 when it returned false or threw. Only the work runs
// there, never the rest of the test or its clean-up. A child still running when the object
// goes is killed, so a failed test leaves none behind.
class ChildProcess {
 public:
  explicit ChildProcess(const std::function<bool()>& work) : pid_(::fork()) {
    if (pid_ != 0) return;
    bool ok = false;
    try {
      ok = work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "child %d: %s\n", static_cast<int>(::getpid()), error.what());
    } catch (...) {
    }
    ::_exit(ok ? 0 : 1);
  }
  ~ChildProcess() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  void Kill() { ::kill(pid_, SIGKILL); }
  // Waits for the end: the exit status, or 128 + the signal that ended it.
  int Wait() { return Await(0); }
  // The same without waiting: -1 while the child runs.
  int Poll() { return Await(WNOHANG); }

 private:
  int Await(int options) {
    int status = 0;
    if (status_ < 0 && pid_ > 0 && ::waitpid(pid_, &status, options) == pid_)
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  pid_t pid_;
  int status_ = -1;
};

// A pipe whose ends close with the object.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void Close(int end) {
    ::close(fds[end]);
    fds[end] = -1;
  }
  int fds[2] = {-1, -1};
};

}  // namespace

TEST_F(FaultTest, TwoProgramsCopyingTheSameFileNeverRemoveEachOthersTemporaryFile) {
  const std::string source = dir_.Write("data/database.vrk", Random(3u << 20, 5));
  const std::string expected = ReadWhole(source);
  const std::string folder = Today();
  fs::create_directory(folder);
  const std::string destination = TodaysCopy();
  // Each program clears the folder of abandoned copies before every copy and between its
  // chunks, as its cleanup would while the other one copies.
  auto program = [&] {
    for (int round = 0; round < 30; ++round) {
      RemoveAbandonedCopies(folder, RealFileSystem());
      CopyOutcome outcome = CopySingleFile(
          source, destination, 0, RealFileSystem(), clock_,
          [&](std::uint64_t, std::uint64_t) { RemoveAbandonedCopies(folder, RealFileSystem()); });
      if (outcome.failure || outcome.warning) {
        std::fprintf(stderr, "round %d: %s\n", round,
                     (outcome.failure ? outcome.failure : outcome.warning)->description.c_str());
        return false;
      }
    }
    return true;
  };
  ChildProcess first(program), second(program);
  ASSERT_TRUE(first.started() && second.started());

  // Meanwhile the destination, whenever it is there, is a whole copy.
  int whole = 0, torn = 0;
  while (first.Poll() < 0 || second.Poll() < 0) {
    std::string seen = ReadWhole(destination);
    if (seen == expected)
      ++whole;
    else if (seen != "<missing>")
      ++torn;
  }
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(torn, 0) << "of " << whole + torn << " reads";
  EXPECT_GT(whole, 0);
  EXPECT_TRUE(ReadWhole(destination) == expected);
  EXPECT_TRUE(PartialCopiesIn(folder, RealFileSystem()).empty());
}

TEST_F(FaultTest, AKilledCopysTemporaryFileIsRemovedWhileALiveCopysStays) {
  const std::string source = dir_.Write("data/database.vrk", Random(24u << 20, 6));
  const std::string folder = Today();
  fs::create_directory(folder);
  const std::string destination = TodaysCopy();
  Pipe killed_reached, live_reached, go_on;
  // Both copies say when they are past their first chunk; the live one then waits until it
  // is told to go on, the other one is killed.
  ChildProcess killed([&] {
    CopySingleFile(source, destination, 0, RealFileSystem(), clock_,
                   [&](std::uint64_t, std::uint64_t) {
                     (void)!::write(killed_reached.fds[1], "k", 1);
                     ::usleep(200000);
                   });
    return false;
  });
  ChildProcess live([&] {
    go_on.Close(1);
    bool told = false;
    CopyOutcome outcome = CopySingleFile(
        source, destination, 0, RealFileSystem(), clock_, [&](std::uint64_t, std::uint64_t) {
          if (told) return;
          told = true;
          (void)!::write(live_reached.fds[1], "l", 1);
          char go;
          (void)!::read(go_on.fds[0], &go, 1);  // returns once the test closes its end
        });
    return !outcome.failure && !outcome.warning;
  });
  ASSERT_TRUE(killed.started() && live.started());
  char byte;
  ASSERT_EQ(::read(killed_reached.fds[0], &byte, 1), 1) << "the first copy never reached a chunk";
  killed.Kill();
  EXPECT_EQ(killed.Wait(), 128 + SIGKILL);
  ASSERT_EQ(::read(live_reached.fds[0], &byte, 1), 1) << "the second copy never reached a chunk";

  EXPECT_EQ(PartialCopiesIn(folder, RealFileSystem()).size(), 2u);
  RemoveAbandonedCopies(folder, RealFileSystem());
  std::vector<std::string> left = PartialCopiesIn(folder, RealFileSystem());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left.front().find("." + std::to_string(live.pid()) + "-"), std::string::npos)
      << left.front() << " is not the live copy's";

  go_on.Close(1);
  EXPECT_EQ(live.Wait(), 0);
  EXPECT_TRUE(ReadWhole(destination) == ReadWhole(source)) << "the live copy is not whole";
  EXPECT_TRUE(PartialCopiesIn(folder, RealFileSystem()).empty());
}

TEST_F(FaultTest, AProgramStartedRightAfterACopyEndsCopiesToo) {
  // A copy ends here, and at once another process copies: its flush must end as well.
  const std::string source = dir_.Write("data/database.vrk", Random(1u << 20, 7));
  fs::create_directory(Today());
  ASSERT_EQ(CopySingleFile(source, TodaysCopy(), 0, RealFileSystem(), clock_, nullptr).failure,
            std::nullopt);
  const std::string second = JoinPath(Today(), "second.vrk");
  ChildProcess child([&] {
    ::alarm(30);  // a flush that never ends kills the child instead of the test run
    return !CopySingleFile(source, second, 0, RealFileSystem(), clock_, nullptr).failure;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(ReadWhole(second) == ReadWhole(source)) << "the second copy is not whole";
  EXPECT_TRUE(NoPartialCopies());
}
