// The Windows file system below the engine: the file times it compares and the paths it hands
// to the wide file APIs.
#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"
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
