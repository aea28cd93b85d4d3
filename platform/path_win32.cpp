/*
 * Supplies the '\\' separator and finds the executable's folder from the module's file name.
 */
#include <windows.h>

#include <vector>

#include "platform/path.h"
#include "platform/win32_text.h"

char PathSeparator() {
  return '\\';
}

std::string ProgramFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return ".";
    // A name that does not fit is cut and the buffer's size returned, so only a smaller count
    // means a whole name.
    if (n < buffer.size()) {
      std::wstring exe(buffer.data(), n);
      size_t cut = exe.find_last_of(L"\\/");
      return ToUtf8(cut == std::wstring::npos ? L"." : exe.substr(0, cut));
    }
    buffer.resize(buffer.size() * 2);
  }
}
