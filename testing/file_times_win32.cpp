/*
 * Backdates an entry's last write time on Windows through a handle opened for its attributes only.
 */
#include <windows.h>

#include <cstdint>
#include <system_error>

#include "file_times.h"
#include "platform/win32_text.h"

void SetWrittenAgo(const std::string& path, std::chrono::seconds ago) {
  // The backup flag lets CreateFileW open a folder; the reparse point flag opens a link itself,
  // not its target.
  HANDLE file =
      CreateFileW(ApiPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "open " + path);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // Joins the two halves into one 64-bit number, so that the subtraction borrows across them.
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  ticks.QuadPart -= static_cast<std::uint64_t>(ago.count()) * 10'000'000;  // 100 ns ticks
  FILETIME written{ticks.LowPart, ticks.HighPart};
  const BOOL set = SetFileTime(file, nullptr, nullptr, &written);
  // Read before CloseHandle, which may change the thread's last error.
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!set) throw std::system_error(static_cast<int>(error), std::system_category(), "set " + path);
}
