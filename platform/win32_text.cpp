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

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The path as Windows' own rules read it: "." and ".." resolved, repeated separators merged, a
// segment's one final dot and the path's final dots and spaces dropped, a reserved device
// name such as "CON" made the device "\\.\CON", a relative path made absolute. The path as
// it is where Windows cannot read it.
std::wstring FullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return full;
}

}  // namespace

std::wstring ApiPath(const std::string& path) {
  std::wstring wide = ToWide(path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  if (wide.size() == 2 && wide[1] == L':') wide += L'\\';
  // Already in the form the file system takes literally: the caller meant every character.
  if (StartsWith(wide, L"\\\\?\\")) return wide;
  // The prefix below turns Windows' path rules off, so they are applied here first: otherwise
  // "C:\Backups." or "C:\Backups\CON" would be made as they are spelt, folders that Explorer
  // and every other program read as another path.
  wide = FullPath(wide);
  if (StartsWith(wide, L"\\\\.\\")) return wide;  // a device, or a device's path
  if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
  if (StartsWith(wide, L"\\\\")) return L"\\\\?\\UNC\\" + wide.substr(2);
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
