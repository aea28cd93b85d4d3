// The Windows file system below the engine: the file times it compares and the paths it hands
// to the wide file APIs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backup/clean_all_path.h"
#include "engine_fixture.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/win32_text.h"
#include "temp_dir.h"

namespace {

FILETIME FileTimeOf(WORD year, WORD month, WORD day, WORD millisecond) {
  SYSTEMTIME st{};
  st.wYear = year;
  st.wMonth = month;
  st.wDay = day;
  st.wHour = 13;
  st.wMinute = 14;
  st.wSecond = 15;
  st.wMilliseconds = millisecond;
  FILETIME ft{};
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft)) << year;
  return ft;
}

std::int64_t TicksOf(FILETIME ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                   ft.dwLowDateTime);
}

}  // namespace

// The modification time is FILETIME's own ticks, whole, for dates before and after 1893 (past
// which ticks in nanoseconds no longer fit 64 bits) and 2038.
TEST(Win32FileSystemTest, ModificationTimesAreFileTimeTicks) {
  TempDir dir;
  const std::string file = dir.Write("copy.vrk", "data");
  struct Case {
    WORD year, month, day, millisecond;
  };
  const Case cases[] = {{1902, 1, 1, 0},  {1969, 12, 31, 999}, {2026, 12, 22, 123},
                        {2038, 1, 20, 1}, {2100, 3, 1, 500},   {2200, 6, 1, 7}};
  std::int64_t previous = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    FILETIME written = FileTimeOf(c.year, c.month, c.day, c.millisecond);
    HANDLE handle = CreateFileW(ApiPath(file).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const bool set = SetFileTime(handle, nullptr, nullptr, &written);
    CloseHandle(handle);
    ASSERT_TRUE(set);
    const FileInfo info = RealFileSystem().Inspect(file);
    EXPECT_EQ(info.size, 4u);
    EXPECT_EQ(info.modified, TicksOf(written));
    EXPECT_GT(info.modified, previous) << "later times give larger values";
    previous = info.modified;
  }
}

namespace {

std::wstring FullPathName(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  EXPECT_GT(n, 0u) << ToUtf8(path);
  full.resize(n);
  return full;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const DirEntry& entry : RealFileSystem().List(folder)) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

using Win32EngineTest = EngineTest;

// Paths reach the file system as Windows' own path rules read them, then with the long-path
// prefix; GetFullPathNameW is those rules.
TEST(Win32FileSystemTest, PathsAreReadAsWindowsReadsThem) {
  TempDir dir;
  const std::string base = dir.path();
  struct Case {
    std::string path;
    std::string api;
  };
  const Case cases[] = {
      {base + "\\Backups.", "\\\\?\\" + base + "\\Backups"},
      {base + "\\Backups ", "\\\\?\\" + base + "\\Backups"},
      {base + "\\Backups. . ", "\\\\?\\" + base + "\\Backups"},
      {base + "\\Backups.\\x", "\\\\?\\" + base + "\\Backups\\x"},
      {base + "\\Backups\\", "\\\\?\\" + base + "\\Backups\\"},
      {base + "/a/../b", "\\\\?\\" + base + "\\b"},
      {base + "\\a\\.\\\\b\\", "\\\\?\\" + base + "\\a\\b\\"},
      {base + "\\Backups\\CON", "\\\\.\\CON"},
      {base + "\\Backups\\nul", "\\\\.\\nul"},
      {"\\\\server\\share\\x.", "\\\\?\\UNC\\server\\share\\x"},
      {"\\\\server\\share\\..\\..\\y", "\\\\?\\UNC\\server\\share\\y"},
      {"\\\\.\\" + base + "\\a\\..\\b.", "\\\\.\\" + base + "\\b"},
      {"\\\\.\\" + base, "\\\\.\\" + base},
      // Taken literally: whoever wrote the prefix meant every character.
      {"\\\\?\\" + base + "\\Backups.", "\\\\?\\" + base + "\\Backups."},
      {"\\\\?\\UNC\\server\\share\\x ", "\\\\?\\UNC\\server\\share\\x "},
      {"Q:", "\\\\?\\Q:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::wstring api = ApiPath(c.path);
    EXPECT_EQ(ToUtf8(api), c.api);
    const std::wstring wide = ToWide(c.path);
    if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.size() == 2) continue;
    // The same path as Windows names it without the prefix.
    std::wstring unprefixed = api;
    if (unprefixed.rfind(L"\\\\?\\UNC\\", 0) == 0)
      unprefixed = L"\\\\" + unprefixed.substr(8);
    else if (unprefixed.rfind(L"\\\\?\\", 0) == 0)
      unprefixed = unprefixed.substr(4);
    EXPECT_EQ(ToUtf8(unprefixed), ToUtf8(FullPathName(wide)));
  }
}

// A root spelt with a final dot, or through the device namespace, is the folder the user sees.
// A final space is dropped only at the end of a path, so below such a root nothing can be made:
// the run fails, and makes no folder that Explorer would read as another. A device name is no
// folder at all, and a share that is not there is a drive that is not connected.
TEST_F(Win32EngineTest, BackupRootsAreTheFoldersWindowsNames) {
  const std::string made = "AutoBackup_12-22-2026_12-01-05-AM";
  struct Case {
    std::string root;
    bool works;
  };
  const Case cases[] = {{root_ + ".", true},   {"\\\\.\\" + root_, true},
                        {root_ + "\\.", true}, {root_ + "\\..\\backups.", true},
                        {root_ + " ", false},  {root_ + ". ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    const std::string expired = MakeBackup(20);
    const std::string recent = MakeBackup(1);
    host_.backup_box = c.root;
    SaveSetting(Settings::Key::kBackupLocation, c.root);
    std::optional<RunOutcome> outcome = Run();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"backups", "data", "program"}));
    if (c.works) {
      EXPECT_TRUE(outcome->succeeded()) << ErrorLogText();
      EXPECT_EQ(ReadWhole(JoinPath(JoinPath(root_, made), "database.vrk")), kDatabase);
      EXPECT_EQ(Names(root_), (std::vector<std::string>{BaseName(recent), made}))
          << "the expired backup is gone";
    } else {
      EXPECT_TRUE(outcome->failure);
      EXPECT_EQ(Names(root_), (std::vector<std::string>{BaseName(expired), BaseName(recent)}));
    }
    for (const std::string& name : Names(root_)) {
      std::string emptied = JoinPath(root_, name);
      CleanAllPath(emptied, RealFileSystem());
      RealFileSystem().RemoveEmptyFolder(JoinPath(root_, name));
    }
  }

  const std::string device = JoinPath(root_, "CON");
  host_.backup_box = device;
  SaveSetting(Settings::Key::kBackupLocation, device);
  std::optional<RunOutcome> outcome = Run();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->failure);
  EXPECT_TRUE(Names(root_).empty()) << "no folder named like a device";

  const std::string share = "\\\\vrk-no-such-server-h3\\share\\Backups";
  host_.backup_box = share;
  SaveSetting(Settings::Key::kBackupLocation, share);
  outcome = Run();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->failure);
  EXPECT_EQ(outcome->failure->description, "Create folder \"" + share + "\": the backup folder \"" +
                                               share +
                                               "\" does not exist; is its drive connected?");
}

// What the prefix makes literally stays literal: such a name can still be made and removed.
TEST(Win32FileSystemTest, PrefixedPathsAreLiteral) {
  TempDir dir;
  const std::string literal = "\\\\?\\" + dir.path() + "\\Literal.";
  ASSERT_TRUE(RealFileSystem().MakeFolder(literal));
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"Literal."});
  EXPECT_EQ(RealFileSystem().Kind(dir.path() + "\\Literal"), EntryKind::kMissing);
  RealFileSystem().RemoveEmptyFolder(literal);
  EXPECT_TRUE(Names(dir.path()).empty());
}
