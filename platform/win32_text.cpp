#include "platform/win32_text.h"

std::wstring ToWide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string ToUtf8(const wchar_t* wide, int length) {
  if (length <= 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::string ToUtf8(const std::wstring& wide) {
  return ToUtf8(wide.data(), static_cast<int>(wide.size()));
}

std::wstring ApiPath(const std::string& path) {
  std::wstring wide = ToWide(path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  if (wide.size() == 2 && wide[1] == L':') wide += L'\\';
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // The prefix below turns off Windows' own handling of "." and "..": done here first, as
  // Windows does for a path without it.
  if (wide.find(L"\\.") != std::wstring::npos) {
    std::wstring full(32768, L'\0');
    DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n > 0 && n < full.size()) wide.assign(full.data(), n);
  }
  bool drive_absolute = wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\';
  if (drive_absolute) return L"\\\\?\\" + wide;
  if (wide.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  return wide;
}

std::string WindowsMessage(DWORD error) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = n ? ToUtf8(buffer, static_cast<int>(n)) : "";
  if (buffer) LocalFree(buffer);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "Windows error " + std::to_string(error) : message;
}
