/*
 * Finds the program's folders from environment variables, with the shell as a second source for
 * the local application data folder. UserFilesFolder and VirtualStoreFolder both build on
 * LocalAppData and return "" when it finds nothing. CanCreateFilesIn tests a folder by making a
 * file in it.
 */
#include "platform/win32_text.h"

#include <shlobj.h>

#include <random>

#include "platform/path.h"
#include "platform/user_folder.h"

namespace {

// %LOCALAPPDATA%, or the shell's own idea of it when the variable is missing.
std::string LocalAppData(const Environment& environment) {
  std::string value = environment.Get("LOCALAPPDATA").value_or("");
  if (!value.empty()) return value;
  PWSTR path = nullptr;
  std::string result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)))
    result = ToUtf8(path, lstrlenW(path));
  // The buffer is the caller's to free whether or not the call succeeded; null is accepted.
  CoTaskMemFree(path);
  return result;
}

}  // namespace

std::string UserFilesFolder(const Environment& environment) {
  std::string local = LocalAppData(environment);
  return local.empty() ? "" : JoinPath(local, "VRK Auto Backup");
}

std::vector<std::string> InstalledProgramsFolders(const Environment& environment) {
  std::vector<std::string> folders;
  // Two of these can hold the same folder, which is then listed twice.
  for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
    std::string value = environment.Get(name).value_or("");
    if (!value.empty()) folders.push_back(value);
  }
  return folders;
}

bool CanCreateFilesIn(const std::string& folder) {
  std::string probe = JoinPath(folder, ".vrk-write-test-" + std::to_string(GetCurrentProcessId()) +
                                           "-" + std::to_string(std::random_device()()));
  // CREATE_NEW refuses an existing name, and the probe disappears when its handle is closed, so no
  // separate delete is needed.
  HANDLE file = CreateFileW(ApiPath(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

std::string VirtualStoreFolder(const std::string& folder, const Environment& environment) {
  // Only folders on a drive letter are virtualized: "C:\Program Files\VRK" is kept under
  // VirtualStore\Program Files\VRK.
  if (folder.size() < 3 || folder[1] != ':' || (folder[2] != '\\' && folder[2] != '/')) return "";
  std::string local = LocalAppData(environment);
  if (local.empty()) return "";
  // Drops the drive and its separator: "C:/Apps/VRK" becomes "Apps/VRK", then "Apps\VRK". For
  // "C:\" nothing is left, and the store itself is returned.
  std::string rest = folder.substr(3);
  for (char& c : rest)
    if (c == '/') c = '\\';
  std::string store = JoinPath(local, "VirtualStore");
  return rest.empty() ? store : JoinPath(store, rest);
}
