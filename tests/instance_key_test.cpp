#include "app/instance_key.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Letters, digits and "-" only, and short: a file name, a local socket name (whose whole path
// is limited to about 100 bytes) and a kernel object name on every system.
bool UsableAsAName(const std::string& key) {
  if (key.empty() || key.size() > 64) return false;
  for (char c : key) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-') return false;
  }
  return true;
}

// Pairs of folders that are two programs, each pair close enough to catch a key that keeps
// only part of the path, ignores some of its bytes or hashes too little of it.
struct DistinctFolders {
  const char* a;
  const char* b;
};
constexpr DistinctFolders kDistinctFolders[] = {
    {"/home/ann/vrk", "/home/ann/vrl"},
    {"/home/ann/vrk", "/home/bob/vrk"},
    {"/opt/vrk", "/opt/vrk/"},
    {"/opt/vrk", "/opt/vrk/program"},
    {"C:\\VRK", "D:\\VRK"},
    {"C:\\VRK\\Auto Backup", "C:\\VRK\\AutoBackup"},
    {"C:\\Users\\Anna\\Desktop\\VRK Auto Backup\\release one",
     "C:\\Users\\Anna\\Desktop\\VRK Auto Backup\\release two"},
    {"/srv/sauvegarde-\xc3\xa9t\xc3\xa9", "/srv/sauvegarde-hiver"},
    {"", "/"},
};

TEST(InstanceKeyTest, OneFolderHasOneKeyAndTwoFoldersHaveTwo) {
  for (const DistinctFolders& pair : kDistinctFolders) {
    EXPECT_EQ(InstanceKey(pair.a), InstanceKey(std::string(pair.a))) << pair.a;
    EXPECT_NE(InstanceKey(pair.a), InstanceKey(pair.b)) << pair.a << " | " << pair.b;
  }
}

TEST(InstanceKeyTest, ManyFoldersUnderOneParentAllDiffer) {
  // Folders that differ in a single late character or in length only.
  std::set<std::string> keys;
  int folders = 0;
  for (int i = 0; i < 5000; ++i, ++folders)
    keys.insert(InstanceKey("/home/user/backups/program-" + std::to_string(i)));
  for (int length = 1; length <= 300; ++length, ++folders)
    keys.insert(InstanceKey("/data/" + std::string(static_cast<size_t>(length), 'x')));
  EXPECT_EQ(keys.size(), static_cast<size_t>(folders));
}

TEST(InstanceKeyTest, EveryKeyIsUsableAsAName) {
  const std::string long_folder = "/deep" + std::string(4000, 'a');
  for (const std::string& folder :
       {std::string("/home/ann/vrk"), std::string("C:\\Program Files (x86)\\VRK: Auto*Backup?"),
        std::string("\\\\server\\share\\vrk"), std::string("/tmp/\xe6\x97\xa5\xe6\x9c\xac"),
        std::string("with\nnew line and \"quotes\" <>|"), std::string(), long_folder}) {
    std::string key = InstanceKey(folder);
    EXPECT_TRUE(UsableAsAName(key)) << "'" << key << "' for '" << folder << "'";
  }
}

}  // namespace
