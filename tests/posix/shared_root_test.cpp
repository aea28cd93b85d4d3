// The cleanup in a backup root that another real local user owns and writes to, while that
// user swaps a subfolder of an expired backup folder for a link the moment the cleanup starts
// deleting in it (link_swapper, run as that user).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "other_user.h"
#include "test_shell.h"

namespace fs = std::filesystem;

namespace {

constexpr char kExpired[] = "AutoBackup_01-01-2020_12-01-00-AM";

// Rounds of the attack; VRK_SHARED_ROOT_ROUNDS raises them for a run by hand.
int Rounds() {
  const char* rounds = std::getenv("VRK_SHARED_ROOT_ROUNDS");
  return rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : 6;
}

// Every entry under folder outside skip, with what each file holds: what a run may not change.
std::map<std::string, std::string> EverythingUnder(const std::string& folder,
                                                   const std::string& skip) {
  std::map<std::string, std::string> found;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string path = it->path().string();
    if (path == skip) {
      it.disable_recursion_pending();
      continue;
    }
    found[path] = it->is_symlink() ? "link" : it->is_regular_file() ? ReadWhole(path) : "folder";
  }
  return found;
}

}  // namespace

TEST(SharedRootTest, AnotherUserSwappingAFolderForALinkNeverGetsAnythingOutsideTheRootDeleted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a user";
  OtherUser other;
  if (!other.made()) GTEST_SKIP() << "useradd failed";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string program = dir.MakeFolder("program");
  const std::string database_folder = dir.MakeFolder("data");
  const std::string database = dir.Write("data/database.vrk", "the live database");
  const std::string victim = dir.MakeFolder("victim");
  std::vector<std::string> victim_files;
  for (int i = 0; i < 51; ++i)
    victim_files.push_back(dir.Write("victim/v" + std::to_string(i), "keep"));
  // The root is the other user's, a shared folder this user writes its backups into.
  const std::string root = dir.MakeFolder("backups");
  ASSERT_TRUE(::Run("chown " + other.name() + " " + Quoted(root)));
  // Somewhere the other user may run it from.
  const std::string swapper = dir / "link_swapper";
  fs::copy_file(VRK_LINK_SWAPPER, swapper);
  ::chmod(swapper.c_str(), 0755);
  dir.Write("program/settings.ini", SettingsText(root, database_folder));

  FakeClock clock(LocalTime{2026, 12, 22, 0, 1, 5});
  BackupEngine engine(RealFileSystem(), clock, program);
  FakeHost host;
  host.backup_box = root;
  host.database_box = database_folder;
  const std::map<std::string, std::string> outside = EverythingUnder(dir.path(), root);
  int swapped = 0;
  const int rounds = Rounds();
  for (int round = 0; round < rounds; ++round) {
    // Every other round the link points at the live database's folder.
    const std::string target = round % 2 ? database_folder : victim;
    const std::string command = "runuser -u " + other.name() + " -- " + Quoted(swapper) + " " +
                                Quoted(JoinPath(root, kExpired)) + " " + Quoted(target) + " 3000";
    std::FILE* attacker = ::popen(command.c_str(), "r");
    ASSERT_NE(attacker, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, attacker), nullptr) << "round " << round;
    ASSERT_EQ(std::string(line), "ready\n") << "round " << round;

    RunOutcome outcome = engine.AutoBackup(PlanOf(host));

    std::string said = std::fgets(line, sizeof line, attacker) ? line : "";
    EXPECT_EQ(::pclose(attacker), 0) << "round " << round << ": " << said;
    swapped += said == "swapped\n";
    EXPECT_FALSE(outcome.failure) << "round " << round;
    EXPECT_TRUE(outcome.cleanup_failures.empty()) << "round " << round;
    int kept = 0;
    for (int i = 0; i < 51; ++i) kept += ReadWhole(victim_files[i]) == "keep";
    ASSERT_EQ(kept, 51) << "round " << round << ": the victim's folder was emptied";
    ASSERT_EQ(ReadWhole(database), "the live database") << "round " << round;
    EXPECT_EQ(EverythingUnder(dir.path(), root), outside) << "round " << round;
    // The link went as a link, and the expired folder with it; nothing was refused.
    EXPECT_FALSE(fs::exists(fs::symlink_status(JoinPath(root, kExpired)))) << "round " << round;
    EXPECT_EQ(ReadWhole(JoinPath(program, "errorlog.txt")), "<missing>") << "round " << round;
    // Tonight's copy goes, for the next round's run to take the same name.
    for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
  }
  std::cout << "the subfolder was swapped for a link in " << swapped << " of " << rounds
            << " rounds\n";
  EXPECT_GT(swapped, 0) << "the attack never came in time: the test proves nothing";
}
