// Where the settings file and the error log go when the program folder cannot be written: a
// real read-only mount, and the user's folder named by the environment.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/frm_main.h"
#include "engine_fixture.h"
#include "fake_environment.h"
#include "fake_form_host.h"
#include "files/program_files.h"

namespace fs = std::filesystem;

namespace {

// A tmpfs on a folder for the life of the object, filled by the test and then made read-only.
class Mount {
 public:
  explicit Mount(const std::string& folder) : folder_(folder) {
    fs::create_directories(folder);
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
    error_ = mounted_ ? "" : std::strerror(errno);
  }
  ~Mount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  bool MakeReadOnly() {
    return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace

class ProgramFilesTest : public FolderTest {
 protected:
  ProgramFilesTest() : program_(dir_ / "installed"), mount_(program_) {}

  // The program folder, holding settings.ini when content is not empty, made read-only.
  void InstallReadOnly(const std::string& content) {
    if (!content.empty()) dir_.Write("installed/settings.ini", content);
    ASSERT_TRUE(mount_.MakeReadOnly()) << std::strerror(errno);
  }

  std::string program_;
  Mount mount_;
  FakeFormHost host_;
  FakeEnvironment environment_;
};

#define REQUIRE_MOUNTED() \
  if (!mount_.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount_.error()

TEST_F(ProgramFilesTest, AWritableProgramFolderKeepsTheFiles) {
  REQUIRE_MOUNTED();
  environment_.Set("XDG_CONFIG_HOME", (dir_ / "config"));
  ProgramFiles files = ProgramFiles::Decide(RealFileSystem(), environment_, program_);
  EXPECT_EQ(files.folder(), program_);
  EXPECT_EQ(files.program_folder(), program_);
  EXPECT_TRUE(fs::is_empty(program_)) << "the probe leaves nothing behind";
  EXPECT_FALSE(dir_.Exists("config"));
}

TEST_F(ProgramFilesTest, AReadOnlyProgramFolderSendsTheFilesToTheUsersFolder) {
  REQUIRE_MOUNTED();
  struct Case {
    const char* name;
    const char* xdg_config_home;  // relative to the test folder; nullptr for unset
    const char* home;
    const char* user_folder;
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME set", "xdg", "home", "xdg/vrk-auto-backup"},
      {"XDG_CONFIG_HOME unset", nullptr, "home", "home/.config/vrk-auto-backup"},
      {"XDG_CONFIG_HOME relative, so ignored", "", "home", "home/.config/vrk-auto-backup"},
  };
  // An older file beside the program, in the code page with CR LF as older versions wrote it.
  const std::string older = SettingsText(root_, database_folder_) + "; kept\r\n";
  InstallReadOnly(older);
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "xdg");
    fs::remove_all(dir_ / "home");
    std::string xdg = c.xdg_config_home && *c.xdg_config_home ? dir_ / c.xdg_config_home : "xdg";
    environment_ = FakeEnvironment{{"HOME", dir_ / c.home}};
    if (c.xdg_config_home) environment_.Set("XDG_CONFIG_HOME", xdg);
    const std::string user = dir_ / c.user_folder;

    ProgramFiles files = ProgramFiles::Decide(RealFileSystem(), environment_, program_);
    EXPECT_EQ(files.folder(), user) << c.name;
    EXPECT_EQ(files.program_folder(), program_) << c.name;
    // Carried over as it was, so that later choices are not shadowed by it.
    EXPECT_EQ(ReadWhole(JoinPath(user, "settings.ini")), older) << c.name;

    host_.picked = dir_.MakeFolder("chosen");
    FrmMain form(host_, RealFileSystem(), clock_, files);
    form.Load();
    EXPECT_TRUE(host_.Settle(form));
    EXPECT_EQ(form.Text1(), root_) << c.name;
    EXPECT_EQ(form.Text2(), database_folder_) << c.name;
    form.Command4Click();
    EXPECT_TRUE(host_.Settle(form));
    // The next start reads the choice, not the older file beside the program.
    FrmMain restarted(host_, RealFileSystem(), clock_,
                      ProgramFiles::Decide(RealFileSystem(), environment_, program_));
    restarted.Load();
    EXPECT_TRUE(host_.Settle(restarted));
    EXPECT_EQ(restarted.Text1(), dir_ / "chosen") << c.name;
    EXPECT_EQ(restarted.Text2(), database_folder_) << c.name;
    EXPECT_EQ(ReadWhole(program_ + "/settings.ini"), older) << c.name;
    std::string user_settings = ReadWhole(JoinPath(user, "settings.ini"));
    EXPECT_NE(user_settings.find("; kept\r\n"), std::string::npos) << c.name;

    // The log is kept there too.
    fs::remove(dir_ / "data/database.vrk");
    restarted.Command2Click();
    EXPECT_TRUE(host_.Settle(restarted));
    EXPECT_NE(ReadWhole(JoinPath(user, "errorlog.txt")).find("Auto Backup Failed!"),
              std::string::npos)
        << c.name;
    EXPECT_FALSE(fs::exists(program_ + "/errorlog.txt")) << c.name;
    dir_.Write("data/database.vrk", kDatabase);
  }
}

TEST_F(ProgramFilesTest, TheUsersFolderIsMadeOnlyWhenNeededAndItsFileWins) {
  REQUIRE_MOUNTED();
  InstallReadOnly(SettingsText("/older/root", "/older/data"));
  environment_.Set("XDG_CONFIG_HOME", (dir_ / "xdg"));
  const std::string user = dir_ / "xdg/vrk-auto-backup";

  // The user's own file is newer than the one beside the program: it is not replaced.
  dir_.Write("xdg/vrk-auto-backup/settings.ini", SettingsText(root_, database_folder_));
  FrmMain form(host_, RealFileSystem(), clock_,
               ProgramFiles::Decide(RealFileSystem(), environment_, program_));
  form.Load();
  EXPECT_TRUE(host_.Settle(form));
  EXPECT_EQ(form.Text1(), root_);
  EXPECT_EQ(form.Text2(), database_folder_);

  // Without any settings file, nothing is made until there is something to keep.
  fs::remove_all(dir_ / "xdg");
  Mount empty(dir_ / "empty");
  ASSERT_TRUE(empty.mounted() && empty.MakeReadOnly());
  ProgramFiles files = ProgramFiles::Decide(RealFileSystem(), environment_, dir_ / "empty");
  EXPECT_EQ(files.folder(), user);
  FrmMain bare(host_, RealFileSystem(), clock_, files);
  bare.Load();
  EXPECT_TRUE(host_.Settle(bare));
  EXPECT_FALSE(dir_.Exists("xdg"));
  host_.picked = root_;
  bare.Command4Click();
  EXPECT_TRUE(host_.Settle(bare));
  EXPECT_EQ(ReadIniValue("main", "backuplocation", JoinPath(user, "settings.ini")), root_);
}

TEST_F(ProgramFilesTest, AnOlderFileThatCannotBeCarriedOverIsStillRead) {
  REQUIRE_MOUNTED();
  InstallReadOnly(SettingsText(root_, database_folder_));
  // The user's folder would lie inside the read-only program folder: nothing can be made.
  environment_.Set("XDG_CONFIG_HOME", program_);
  ProgramFiles files = ProgramFiles::Decide(RealFileSystem(), environment_, program_);
  EXPECT_EQ(files.folder(), program_ + "/vrk-auto-backup");
  FrmMain form(host_, RealFileSystem(), clock_, files);
  form.Load();
  EXPECT_TRUE(host_.Settle(form));
  EXPECT_EQ(form.Text1(), root_);
  EXPECT_EQ(form.Text2(), database_folder_);
}

namespace {

// A folder made for the test where the system's folders are, and a mount on it (a tmpfs, or a
// bind mount of another folder), both undone when the object ends.
class MountedFolder {
 public:
  MountedFolder(const std::string& folder, const std::string& bind_source = "") : folder_(folder) {
    made_ = ::mkdir(folder.c_str(), 0755) == 0;
    if (!made_) {
      error_ = "mkdir " + folder + ": " + std::strerror(errno);
      return;
    }
    mounted_ = bind_source.empty()
                   ? ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0
                   : ::mount(bind_source.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!mounted_) error_ = "mount on " + folder + ": " + std::strerror(errno);
  }
  ~MountedFolder() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    if (made_) ::rmdir(folder_.c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string folder_;
  bool made_ = false;
  bool mounted_ = false;
  std::string error_;
};

std::string UniqueName(const char* prefix) {
  return prefix + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
}

}  // namespace

// A mount that a test needs and could not make: a failure as root, where CI runs, else skipped.
#define REQUIRE_FOLDER(folder)                                   \
  if (!(folder).mounted()) {                                     \
    if (::geteuid() == 0) FAIL() << (folder).error();            \
    GTEST_SKIP() << "needs root to mount: " << (folder).error(); \
  }

TEST_F(ProgramFilesTest, InstalledMeansInsideUsrByIdentity) {
  // Folders that only this test makes: a bind mount of /usr/bin outside /usr, and a tmpfs on a
  // new folder inside /usr/lib (its own identity is the tmpfs's, its parent's is /usr/lib's).
  MountedFolder bound(dir_ / "bound-usr-bin", "/usr/bin");
  const std::string inside_path = "/usr/lib/" + UniqueName("vrk-test-");
  MountedFolder inside(inside_path);
  REQUIRE_FOLDER(bound);
  REQUIRE_FOLDER(inside);
  fs::create_symlink("/usr/bin", dir_ / "link-to-usr-bin");
  fs::create_symlink(dir_.path(), dir_ / "link-to-temp");
  fs::create_directories(dir_ / "usr/bin");

  struct Case {
    std::string folder;
    bool installed;
  };
  const Case cases[] = {
      {"/usr", true},
      {"/usr/bin", true},
      {"/usr/bin/", true},
      {"/usr/local/bin", true},
      {"/usr/lib/vrk-auto-backup-not-made", true},  // missing itself: its parents decide
      {inside_path, true},
      {inside_path + "/sub/folder", true},
      {"/bin", fs::is_symlink("/bin")},  // merged /usr: the same folder as /usr/bin
      {dir_ / "link-to-usr-bin", true},
      {"/opt/vrk-auto-backup", false},
      {"/", false},
      {"", false},
      {dir_.path(), false},
      {dir_ / "link-to-temp", false},
      {"/usr/.." + dir_.path(), false},  // the folder it names is outside /usr
      {dir_ / "usr/bin", false},         // named like it, but another folder
      // /usr/bin's own folder reached by another path: what lies above it is outside /usr.
      {dir_ / "bound-usr-bin", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgramFiles::IsInstalled(RealFileSystem(), environment_, c.folder), c.installed)
        << "\"" << c.folder << "\"";
}

TEST_F(ProgramFilesTest, AnInstalledProgramKeepsNothingBesideItselfEvenWhenItCould) {
  // A program folder inside /usr that root can write, as /usr/bin is for root.
  const std::string installed = "/usr/lib/" + UniqueName("vrk-test-");
  MountedFolder mount(installed);
  REQUIRE_FOLDER(mount);
  environment_.Set("XDG_CONFIG_HOME", dir_ / "xdg");
  const std::string user = dir_ / "xdg/vrk-auto-backup";
  // What an older version run as root left beside the program.
  const std::string older = SettingsText(root_, database_folder_) + "; older\r\n";
  RealFileSystem().WriteFileAtomically(JoinPath(installed, "settings.ini"), older);

  ProgramFiles files = ProgramFiles::Decide(RealFileSystem(), environment_, installed);
  EXPECT_EQ(files.folder(), user);
  EXPECT_EQ(files.program_folder(), installed);
  EXPECT_EQ(files.default_backup_root(), JoinPath(user, "Backups"));
  EXPECT_EQ(ReadWhole(JoinPath(user, "settings.ini")), older) << "carried over";

  FrmMain form(host_, RealFileSystem(), clock_, files);
  form.Load();
  EXPECT_TRUE(host_.Settle(form));
  EXPECT_EQ(form.Text1(), root_);
  host_.picked = dir_.MakeFolder("chosen");
  form.Command4Click();
  EXPECT_TRUE(host_.Settle(form));
  fs::remove(dir_ / "data/database.vrk");
  form.Command2Click();  // fails: the failure goes into the user's log
  EXPECT_TRUE(host_.Settle(form));
  EXPECT_NE(ReadWhole(JoinPath(user, "errorlog.txt")).find("Auto Backup Failed!"),
            std::string::npos);

  // Once: the next start reads the user's file, and the older one is left as it was.
  ProgramFiles again = ProgramFiles::Decide(RealFileSystem(), environment_, installed);
  EXPECT_EQ(again.folder(), user);
  EXPECT_EQ(again.settings_fallback(), "");
  EXPECT_EQ(ReadIniValue("main", "backuplocation", JoinPath(user, "settings.ini")),
            dir_ / "chosen");
  EXPECT_EQ(ReadWhole(JoinPath(installed, "settings.ini")), older);
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(installed))
    beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"settings.ini"}) << "nothing new beside the program";

  // Without a chosen root, the cleanup looks in the user's folder, never beside the program.
  const std::string user_backup = MakeBackup(20, true, JoinPath(user, "Backups"));
  MakeBackup(1, true, JoinPath(user, "Backups"));
  const std::string beside_backup = MakeBackup(20, true, JoinPath(installed, "Backups"));
  MakeBackup(1, true, JoinPath(installed, "Backups"));
  BackupEngine(RealFileSystem(), clock_, again).CleanAutoBackups(RunPlan{});
  EXPECT_FALSE(fs::exists(user_backup));
  EXPECT_TRUE(fs::exists(beside_backup));
}

TEST_F(ProgramFilesTest, APortableProgramKeepsItsDefaultRootBesideItself) {
  ProgramFiles files = ProgramFiles::Decide(RealFileSystem(), environment_, dir_ / "program");
  EXPECT_EQ(files.folder(), dir_ / "program");
  EXPECT_EQ(files.default_backup_root(), dir_ / "program/Backups");
}
