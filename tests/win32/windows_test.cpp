// What only Windows has: file attributes, drive letters, the single-byte code page of older
// settings files, and paths past MAX_PATH.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>

#include "backup/clean_all_path.h"
#include "engine_fixture.h"
#include "links.h"
#include "platform/mount_points.h"
#include "platform/text_encoding.h"
#include "platform/win32_text.h"

namespace fs = std::filesystem;

namespace {

// The ASSERT returns only from this helper, not from the calling test, so after a failure the test
// runs on with the old attributes. The call replaces the whole settable attribute set rather than
// adding to it.
void SetAttributes(const std::string& path, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesW(ApiPath(path).c_str(), attributes)) << path;
}

// Asks Windows directly, through the wide call and ApiPath, so one check serves files, folders and
// long paths. A query that fails for another reason, such as an unmapped drive, also reads as
// absent.
bool ExistsWide(const std::string& path) {
  return GetFileAttributesW(ApiPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

using WindowsTest = EngineTest;

TEST_F(WindowsTest, HiddenSystemAndReadOnlyEntriesAreRemoved) {
  MakeBackup(0);
  std::string expired = MakeBackup(20);
  const DWORD all = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
  std::string files[] = {JoinPath(expired, "Thumbs.db"), JoinPath(expired, "desktop.ini"),
                         JoinPath(expired, "read-only.txt")};
  // The files get their content before their attributes, because a read-only file cannot be opened
  // for writing.
  for (const std::string& file : files) RealFileSystem().Append(file, "x");
  SetAttributes(files[0], FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  SetAttributes(files[1], all);
  SetAttributes(files[2], FILE_ATTRIBUTE_READONLY);
  std::string folder = JoinPath(expired, "hidden folder");
  RealFileSystem().MakeFolderPath(JoinPath(folder, "inner"));
  RealFileSystem().Append(JoinPath(JoinPath(folder, "inner"), "file"), "x");
  SetAttributes(JoinPath(JoinPath(folder, "inner"), "file"), all);
  // SetFileAttributesW cannot change the directory bit, so passing it here leaves the entry a
  // folder and only the other three bits take effect.
  SetAttributes(JoinPath(folder, "inner"), FILE_ATTRIBUTE_DIRECTORY | all);
  SetAttributes(folder, FILE_ATTRIBUTE_DIRECTORY | all);
  // The backup folder itself is read-only too, so emptying it is not enough: Windows refuses to
  // remove a folder that carries this attribute.
  SetAttributes(expired, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);

  Clean();
  EXPECT_FALSE(ExistsWide(expired)) << ErrorLogText();
  EXPECT_EQ(ErrorLogText(), "<missing>");
}

TEST_F(WindowsTest, ALinkInsideABackupIsRemovedWithoutItsTarget) {
  MakeBackup(0);
  std::string expired = MakeBackup(20);
  dir_.Write("outside/precious", "keep");
  // The link sits inside the expired backup and its target outside, so a removal that followed the
  // link would reach the precious file.
  if (!MakeLink(dir_ / "outside", JoinPath(expired, "link"), true))
    GTEST_SKIP() << "this system (Wine makes none) cannot create a symbolic link or junction";
  Clean();
  EXPECT_FALSE(ExistsWide(expired));
  // The content is compared, not just the file's presence, so a target emptied through the link
  // fails as well.
  EXPECT_EQ(ReadWhole(dir_ / "outside/precious"), "keep");
}

TEST_F(WindowsTest, ADriveRootIsABackupRoot) {
  // A drive letter that stands for an empty folder of the test run's own: under Wine the
  // test script maps one (VRK_TEST_DRIVE=Q:) before the tests start.
  const char* letter = std::getenv("VRK_TEST_DRIVE");
  if (!letter || !*letter) GTEST_SKIP() << "no drive letter was set aside for this test";
  const std::string drive = letter;  // "Q:": "Q:\" chosen in the picker is stored so
  if (!ExistsWide(drive)) GTEST_SKIP() << drive << " is not mapped";
  // Left over from an earlier run of this test.
  for (const DirEntry& entry : RealFileSystem().List(drive)) {
    std::string path = JoinPath(drive, entry.name);
    // Everything that is not a plain folder goes by a single removal; only real folders are
    // emptied first.
    if (entry.kind != EntryKind::kFolder) {
      RealFileSystem().RemoveFile(path);
      continue;
    }
    // CleanAllPath gets a string of its own, so path still names the folder for RemoveEmptyFolder
    // whatever the call does to its argument. The order matters, as a folder with content cannot
    // be removed that way.
    std::string emptied = path;
    CleanAllPath(emptied, RealFileSystem());
    RealFileSystem().RemoveEmptyFolder(path);
  }

  // An empty drive root has not even "." and "..": it must still list as empty.
  EXPECT_TRUE(RealFileSystem().List(drive).empty());

  dir_.Write("program/settings.ini", SettingsText(drive, database_folder_));
  host_.backup_box = drive;
  std::string expired = MakeBackup(20, true, drive);
  std::string recent = MakeBackup(1, true, drive);
  Run();
  EXPECT_EQ(ReadWhole(drive + "\\AutoBackup_12-22-2026_12-01-05-AM\\database.vrk"), kDatabase)
      << ErrorLogText();
  // The separator after the colon is essential: "Q:\name" starts at the root, while "Q:name" is
  // relative to the current folder of that drive.
  EXPECT_EQ(expired.substr(0, 3), drive + "\\");
  EXPECT_FALSE(ExistsWide(expired));
  EXPECT_TRUE(ExistsWide(recent));
  EXPECT_EQ(ErrorLogText(), "<missing>");
}

TEST_F(WindowsTest, SettingsInTheSingleByteCodePageWithANonAsciiPath) {
  if (GetACP() != 1252)
    GTEST_SKIP() << "the test's bytes are in code page 1252, this is " << GetACP();
  // "Sicherung_äöü" as code page 1252 bytes, as older versions wrote it.
  const std::string name_1252 = "Sicherung_\xe4\xf6\xfc";
  // The same three letters take two bytes each in UTF-8: the single byte E4 becomes C3 A4, F6
  // becomes C3 B6 and FC becomes C3 BC.
  const std::string name_utf8 = "Sicherung_\xc3\xa4\xc3\xb6\xc3\xbc";
  std::string root_utf8 = JoinPath(dir_.path(), name_utf8);
  std::string settings = dir_ / "program/settings.ini";
  dir_.Write("program/settings.ini", "[main]\r\nbackuplocation=" + dir_.path() + "\\" + name_1252 +
                                         "\r\ndatabaselocation=" + database_folder_ + "\r\n");
  // The stored bytes must come back as UTF-8, the form that the paths in these tests are built in.
  EXPECT_EQ(ReadIniValue("main", "backuplocation", settings), root_utf8);

  host_.backup_box = root_utf8;
  Run();
  EXPECT_TRUE(ExistsWide(
      JoinPath(JoinPath(root_utf8, "AutoBackup_12-22-2026_12-01-05-AM"), "database.vrk")))
      << ErrorLogText();

  // Written back in the code page while every character fits...
  ASSERT_EQ(WriteIniValue("main", "databaselocation", "C:\\Caf\xc3\xa9", settings), std::nullopt);
  std::string bytes = ReadWhole(settings);
  // Changing one key must leave the other line's bytes as they were, still in the code page.
  EXPECT_NE(bytes.find(name_1252), std::string::npos);
  // The two UTF-8 bytes C3 A9 must be stored as the single byte E9. Including the line end in the
  // search proves that nothing trails the value.
  EXPECT_NE(bytes.find("C:\\Caf\xe9\r\n"), std::string::npos);
  // ...and once one does not, the whole file turns UTF-16 (UTF-8 would make the older line read
  // as something else), that line read as before by the program and by the profile functions.
  const std::string chinese = "C:\\\xe5\xa4\x87\xe4\xbb\xbd";
  ASSERT_EQ(WriteIniValue("main", "databaselocation", chinese, settings), std::nullopt);
  // FF FE is the byte order mark of little-endian UTF-16, by which the profile functions recognise
  // a Unicode file.
  EXPECT_EQ(ReadWhole(settings).substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(ReadIniValue("main", "databaselocation", settings), chinese);
  EXPECT_EQ(ReadIniValue("main", "backuplocation", settings), root_utf8);
  char buffer[255] = {};
  // The narrow function converts the UTF-16 text back to the code page, and takes the file name in
  // that code page too. It returns the length without the terminating null, which is why the
  // string below is built from buffer and n.
  DWORD n = GetPrivateProfileStringA("main", "backuplocation", "", buffer, sizeof buffer,
                                     Utf8ToCodePage(settings).value().c_str());
  EXPECT_EQ(std::string(buffer, n), dir_.path() + "\\" + name_1252);
}

TEST_F(WindowsTest, PathsLongerThanMaxPath) {
  std::string root = dir_.path();
  // Three names of 90 characters with their separators add 273 characters, so the root passes 260
  // however short the test folder's path is. Each single name stays below the usual limit of 255.
  for (int i = 0; i < 3; ++i) root = JoinPath(root, std::string(90, static_cast<char>('a' + i)));
  ASSERT_GT(root.size(), 260u);
  dir_.Write("program/settings.ini", SettingsText(root, database_folder_));
  host_.backup_box = root;
  RealFileSystem().MakeFolderPath(root);
  std::string expired = MakeBackup(20, true, root);
  // A further 200 characters below the expired backup make removal handle a child path far longer
  // than the root's own.
  RealFileSystem().MakeFolderPath(JoinPath(expired, std::string(200, 'n')));
  MakeBackup(1, true, root);

  Run();
  std::string copy = JoinPath(JoinPath(root, "AutoBackup_12-22-2026_12-01-05-AM"), "database.vrk");
  EXPECT_EQ(RealFileSystem().ReadFile(copy, 1000), kDatabase) << ErrorLogText();
  EXPECT_FALSE(ExistsWide(expired));
  EXPECT_EQ(ErrorLogText(), "<missing>");
}

namespace {

// A drive letter that no drive uses, or "" when all are taken.
std::string FreeDriveLetter() {
  // Bit 0 of the mask stands for A, so Z is tested with 1 shifted by 25; a clear bit means the
  // letter is free. The search runs down from Z and stops at D, so A, B and C are not offered.
  const DWORD used = GetLogicalDrives();
  for (char letter = 'Z'; letter >= 'D'; --letter)
    if (!(used & (1u << (letter - 'A')))) return std::string(1, letter) + ":";
  return "";
}

}  // namespace

TEST_F(WindowsTest, AFolderIsKnownByTheVolumeNameOfItsDrive) {
  const std::string volume = VolumeOf(root_);
  // A search with rfind from position 0 can match only at the start, so this tests the prefix.
  ASSERT_EQ(volume.rfind("\\\\?\\Volume{", 0), 0u) << volume;
  EXPECT_EQ(volume.back(), '\\') << volume;
  // None of these folders exist, yet the answer must be the same: a backup root may be asked about
  // before it is made.
  EXPECT_EQ(VolumeOf(JoinPath(root_, "not\\made\\yet")), volume);
  // The first two characters are the bare drive, such as "C:", which must count as the root
  // although it has no backslash.
  EXPECT_EQ(VolumeOf(root_.substr(0, 2)), volume) << "the drive's root";
  const std::string free_letter = FreeDriveLetter();
  if (!free_letter.empty()) {
    EXPECT_EQ(VolumeOf(free_letter + "\\Backups"), "") << free_letter;
  }

  const char* letter = std::getenv("VRK_TEST_DRIVE");
  if (letter && *letter && ExistsWide(letter)) {
    // Only equality is asked for, so the check does not depend on what name the mapped drive has.
    EXPECT_EQ(VolumeOf(std::string(letter) + "\\Backups\\inner"), VolumeOf(letter));
  }
}

TEST_F(WindowsTest, TheStoredVolumeReadsBackThroughTheProfileFunctions) {
  const std::string volume = VolumeOf(root_);
  ASSERT_NE(volume, "");
  const std::string settings = dir_ / "program/settings.ini";
  // The setting is built from the volume and the folder together, and BackupVolumeFor needs the
  // same folder to give the volume back.
  const std::string setting = BackupVolumeSetting(volume, root_);
  // Written by Windows' own profile function, as another program that keeps the file may.
  ASSERT_TRUE(WritePrivateProfileStringW(L"main", L"backupvolume", ToWide(setting).c_str(),
                                         ToWide(settings).c_str()));
  // With null for section, key and value, the call flushes cached profile data, so the reads below
  // see what was just written.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, ToWide(settings).c_str());
  EXPECT_EQ(BackupVolumeFor(StoredSetting(Settings::Key::kBackupVolume), root_), volume)
      << ReadWhole(settings);
  // The outside write must not have disturbed the neighbouring key.
  EXPECT_EQ(StoredSetting(Settings::Key::kBackupLocation), root_);
  // Written here, read by Windows.
  SaveSetting(Settings::Key::kBackupVolume, setting);
  wchar_t read[1024] = {};
  // The size is counted in wide characters, not bytes, hence 1024 and not sizeof read.
  GetPrivateProfileStringW(L"main", L"backupvolume", L"", read, 1024, ToWide(settings).c_str());
  EXPECT_EQ(BackupVolumeFor(ToUtf8(std::wstring(read)), root_), volume) << ReadWhole(settings);
}
TEST_F(WindowsTest, TheLiveFolderIsKeptWhateverPathReachesIt) {
  // A root past MAX_PATH, where Wine gives no final path for a handle.
  std::string root = dir_.path();
  for (int i = 0; i < 3; ++i) root = JoinPath(root, std::string(90, static_cast<char>('a' + i)));
  ASSERT_GT(root.size(), 260u);
  host_.backup_box = root;
  // Wine's own name of a Windows path on the Unix side, reached through Z:.
  using UnixName = char*(CDECL*)(const wchar_t*);
  // The function is exported only by Wine. On Windows itself the lookup gives null, and the case
  // that needs it is skipped.
  auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  // Each case turns the live backup's path into another spelling that reaches that folder or one
  // inside it.
  struct Case {
    const char* name;
    std::function<std::string(const std::string& live)> spell;  // "" where it cannot be made
  };
  // Takes the path by value and changes only its first character, "C:\x" to "c:\x", so the path
  // must not be empty. The cast to unsigned char is needed because tolower is undefined for
  // negative values.
  auto lower_drive = [](std::string path) {
    path[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    return path;
  };
  const Case cases[] = {
      {"a lower-case drive letter", lower_drive},
      {"everything in lower case",
       [](std::string path) {
         for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         return path;
       }},
      {"a folder inside it, with a lower-case drive letter",
       [&](const std::string& live) { return lower_drive(JoinPath(live, "restored")); }},
      {"through Z:",
       [&](const std::string& live) {
         if (!unix_name) return std::string();
         char* name = unix_name(ToWide(live).c_str());
         if (!name) return std::string();
         std::string path = std::string("Z:") + name;
         // Wine allocates the name on the process heap, so it is released there, after path has
         // taken its copy.
         HeapFree(GetProcessHeap(), 0, name);
         for (char& c : path)
           if (c == '/') c = '\\';
         return path;
       }},
  };
  for (const Case& c : cases) {
    // The first case finds no root yet; later ones must clear the backups the case before left,
    // including the live one that was kept.
    if (ExistsWide(root)) {
      std::string emptied = root;
      CleanAllPath(emptied, RealFileSystem());
    }
    RealFileSystem().MakeFolderPath(root);
    // Writing an empty log first guarantees there is a file to remove. Without a fresh start,
    // reports from earlier cases would add to the count of one expected below.
    RealFileSystem().WriteFileAtomically(dir_ / "program/errorlog.txt", "");
    RealFileSystem().RemoveFile(dir_ / "program/errorlog.txt");
    MakeBackup(0, true, root);
    // Both this backup and the one made with 30 are old enough to go, so only the database's
    // location can save this one.
    const std::string live = MakeBackup(21, true, root);
    const std::string other = MakeBackup(30, true, root);
    RealFileSystem().MakeFolderPath(JoinPath(live, "restored"));
    host_.database_box = c.spell(live);
    if (host_.database_box.empty()) {
      std::cout << "skipped \"" << c.name << "\": not under Wine\n";
      continue;
    }
    // Confirms that the spelling really reaches a folder; otherwise the case would not test a
    // second path to the live backup.
    ASSERT_EQ(RealFileSystem().Kind(host_.database_box), EntryKind::kFolder) << c.name;

    Clean();
    EXPECT_TRUE(ExistsWide(JoinPath(live, "database.vrk"))) << c.name << ": " << ErrorLogText();
    EXPECT_FALSE(ExistsWide(other)) << c.name << ": the other expired folder still goes";
    // Exactly one report is expected, the one about the kept folder, so removing the other backup
    // must not log anything.
    EXPECT_EQ(ErrorReports(), 1) << c.name << ": " << ErrorLogText();
    EXPECT_NE(ErrorLogText().find("kept, it holds the database"), std::string::npos)
        << c.name << ": " << ErrorLogText();
  }
}
