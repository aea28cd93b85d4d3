// The cleanup on real mounts and as a real unprivileged user: the folder of the live database
// reached through a second path (a case-insensitive stick through FUSE, a bind mount), and a
// backup folder the program's user may not look into.
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "engine_fixture.h"

namespace fs = std::filesystem;

namespace {

// Runs a shell command; its output, or why it failed.
bool Run(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return false;
  std::string text;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  int status = ::pclose(pipe);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (output) *output = text;
  return status == 0;
}

// A stick image of a case-insensitive file system, mounted through FUSE on a folder for the life
// of the object, as a desktop mounts a USB stick where the kernel has no driver for it.
class FuseStick {
 public:
  enum class Format { kExfat, kFat32 };

  FuseStick(Format format, const std::string& image, const std::string& folder) : folder_(folder) {
    fs::create_directories(folder);
    const std::string quoted_image = "'" + image + "'", quoted_folder = "'" + folder + "'";
    if (format == Format::kExfat) {
      // exfat-fuse mounts block devices only.
      if (!Step("truncate -s 16M " + quoted_image) || !Step("mkfs.exfat " + quoted_image) ||
          !Step("losetup -f --show " + quoted_image, &loop_device_))
        return;
      mounted_ = Step("mount.exfat-fuse " + loop_device_ + " " + quoted_folder);
    } else {
      mounted_ = Step("truncate -s 40M " + quoted_image) &&
                 Step("mkfs.vfat -F 32 " + quoted_image) &&
                 Step("fusefat -o rw+ " + quoted_image + " " + quoted_folder);
    }
  }
  ~FuseStick() {
    if (mounted_) Run("umount '" + folder_ + "'");
    if (!loop_device_.empty()) Run("losetup -d " + loop_device_);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  bool Step(const std::string& command, std::string* output = nullptr) {
    std::string text;
    if (Run(command, &text)) {
      if (output) *output = text;
      return true;
    }
    error_ = command + ": " + text;
    return false;
  }

  std::string folder_;
  std::string loop_device_;
  bool mounted_ = false;
  std::string error_;
};

// A bind mount of one folder on another, for the life of the object.
class BindMount {
 public:
  BindMount(const std::string& source, const std::string& target) : target_(target) {
    fs::create_directories(target);
    mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    error_ = mounted_ ? "" : std::strerror(errno);
  }
  ~BindMount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string target_;
  bool mounted_ = false;
  std::string error_;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

class CleanupMountsTest : public EngineTest {
 protected:
  // The live folder kept and reported, the other expired folder deleted.
  void ExpectLiveKept(const std::string& live, const std::string& other, const std::string& name) {
    EXPECT_EQ(ReadWhole(JoinPath(live, "database.vrk")), "old") << name;
    EXPECT_FALSE(Exists(other)) << name << ": the other expired folder still goes";
    EXPECT_EQ(ErrorReports(), 1) << name << ": " << ErrorLogText();
    EXPECT_NE(ErrorLogText().find("kept, it holds the database"), std::string::npos)
        << name << ": " << ErrorLogText();
  }
};

TEST_F(CleanupMountsTest, TheLiveFolderSpeltInAnotherCaseOnACaseInsensitiveStickIsKept) {
  struct Format {
    const char* name;
    FuseStick::Format format;
  };
  // The database folder, given the stick's mount folder and the live backup folder's name.
  struct Case {
    const char* name;
    std::string (*database_folder)(const std::string& stick, const std::string& live_name);
  };
  const Case cases[] = {
      {"the live folder in lower case",
       [](const std::string& stick, const std::string& live) {
         return JoinPath(JoinPath(stick, "backups"), Lower(live));
       }},
      {"a folder inside it, the root in upper case",
       [](const std::string& stick, const std::string& live) {
         return JoinPath(JoinPath(JoinPath(stick, "BACKUPS"), live), "restored");
       }},
  };
  int mounted = 0;
  for (const Format& format :
       {Format{"exFAT", FuseStick::Format::kExfat}, Format{"FAT32", FuseStick::Format::kFat32}}) {
    const std::string stick_folder = dir_ / (std::string("stick-") + format.name);
    FuseStick stick(format.format, stick_folder + ".img", stick_folder);
    if (!stick.mounted()) {
      std::cout << "skipped " << format.name << ": " << stick.error() << "\n";
      continue;
    }
    ++mounted;
    const std::string root = JoinPath(stick_folder, "Backups");
    for (const Case& c : cases) {
      const std::string name = std::string(format.name) + ", " + c.name;
      fs::remove_all(root);
      fs::remove(dir_ / "program/errorlog.txt");
      MakeBackup(0, true, root);
      const std::string live = MakeBackup(21, true, root);
      const std::string other = MakeBackup(30, true, root);
      fs::create_directory(JoinPath(live, "restored"));
      host_.backup_box = root;
      host_.database_box = c.database_folder(stick_folder, BaseName(live));
      ASSERT_TRUE(fs::is_directory(host_.database_box)) << name;

      Clean();
      ExpectLiveKept(live, other, name);
    }
  }
  if (mounted == 0) GTEST_SKIP() << "no FUSE stick could be mounted here";
}

TEST_F(CleanupMountsTest, TheLiveFolderReachedThroughABindMountIsKept) {
  // The database folder, given the live backup folder.
  struct Case {
    const char* name;
    std::string bind_source_inside_live;  // what is bound: the root, or a folder in the backup
    std::string database_folder_below_bind;
  };
  MakeBackup(0);
  const std::string live_name = BaseName(MakeBackup(21));
  const Case cases[] = {
      {"the root bound elsewhere", "", live_name},
      // Nothing above the database folder is the expired folder: only looking into each folder
      // before it goes finds it.
      {"a folder inside the backup bound elsewhere", JoinPath(live_name, "restored"), ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    fs::remove(dir_ / "program/errorlog.txt");
    MakeBackup(0);
    const std::string live = MakeBackup(21);
    const std::string other = MakeBackup(30);
    fs::create_directory(JoinPath(live, "restored"));
    dir_.Write(BaseName(root_) + "/" + live_name + "/restored/database.vrk", "live");
    const std::string bound = dir_ / "bound";
    BindMount bind(
        c.bind_source_inside_live.empty() ? root_ : JoinPath(root_, c.bind_source_inside_live),
        bound);
    if (!bind.mounted()) GTEST_SKIP() << "cannot bind-mount here: " << bind.error();
    host_.database_box = c.database_folder_below_bind.empty()
                             ? bound
                             : JoinPath(bound, c.database_folder_below_bind);

    Clean();
    ExpectLiveKept(live, other, c.name);
    EXPECT_EQ(ReadWhole(JoinPath(JoinPath(live, "restored"), "database.vrk")), "live") << c.name;
  }
}

TEST_F(CleanupMountsTest, AFolderTheProgramsUserMayNotEnterIsKeptAndTheOthersGo) {
  const struct passwd* nobody = ::getpwnam("nobody");
  if (!nobody || ::geteuid() != 0) GTEST_SKIP() << "needs root and the user nobody";
  const std::string good = MakeBackup(3);
  const std::string expired[] = {MakeBackup(20), MakeBackup(25)};
  // The newest folder and an expired one, made by root for itself alone.
  const std::string closed[] = {MakeBackup(0), MakeBackup(30)};
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
    ASSERT_EQ(::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0) << entry.path();
  ASSERT_EQ(::chown(dir_.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  for (const std::string& folder : closed) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      ASSERT_EQ(::lchown(entry.path().c_str(), 0, 0), 0) << entry.path();
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    fs::permissions(folder, fs::perms::owner_all);
  }

  // The program, run as nobody.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
        ::setuid(nobody->pw_uid) != 0)
      ::_exit(3);
    FakeHost host;
    host.backup_box = root_;
    host.database_box = database_folder_;
    BackupEngine engine(RealFileSystem(), clock_, program_);
    engine.CleanAutoBackups(PlanOf(host));
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  for (const std::string& folder : expired) EXPECT_FALSE(Exists(folder)) << ErrorLogText();
  EXPECT_TRUE(Exists(JoinPath(good, "database.vrk")))
      << "a folder it cannot look into is never the newest complete copy";
  const std::string log = ErrorLogText();
  for (const std::string& folder : closed) {
    EXPECT_TRUE(Exists(JoinPath(folder, "database.vrk")));
    EXPECT_NE(log.find("\"" + folder), std::string::npos) << folder << "\n" << log;
  }
  EXPECT_NE(log.find("the folder \"" + closed[0] + "\" is kept"), std::string::npos) << log;
  EXPECT_EQ(Count(log, std::strerror(EACCES)), 2) << log;
  EXPECT_EQ(ErrorReports(), 2) << log;
}
