#include "app/win32/single_instance.h"

#include <vector>

#include "app/instance_key.h"
#include "app/win32/main_window.h"

namespace {

// A start that finds the mutex held waits this long for the first start's window: the first
// makes the mutex a moment before its window.
constexpr DWORD kWindowWaitMs = 5000;
constexpr DWORD kWindowPollMs = 100;

// The folder's final path (links, junctions and short names resolved) in upper case: one
// folder reached in two ways, or spelled in two cases, is one program.
std::wstring CanonicalFolder(const std::wstring& folder) {
  std::wstring path = folder;
  HANDLE handle =
      CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    std::vector<wchar_t> final_path(32768, L'\0');
    DWORD length =
        GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(handle);
    if (length > 0 && length < final_path.size()) path.assign(final_path.data(), length);
  }
  std::wstring upper(path.size(), L'\0');
  int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.c_str(),
                             static_cast<int>(path.size()), upper.data(),
                             static_cast<int>(upper.size()), nullptr, nullptr, 0);
  return length == static_cast<int>(path.size()) ? upper : path;
}

}  // namespace

SingleInstance::SingleInstance(const std::string& program_folder)
    : key_(ToWide(InstanceKey(ToUtf8(CanonicalFolder(ToWide(program_folder)))))) {}

bool SingleInstance::TakeFirst() {
  // "Local\": one program per folder in each session, as each session has its own desktop.
  std::wstring name = L"Local\\" + key_;
  mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
  return !(mutex_ && GetLastError() == ERROR_ALREADY_EXISTS);
}

void SingleInstance::MarkWindow(HWND window) const {
  SetPropW(window, key_.c_str(), reinterpret_cast<HANDLE>(static_cast<INT_PTR>(1)));
}

bool SingleInstance::ShowRunning() const {
  for (DWORD waited = 0; waited < kWindowWaitMs; waited += kWindowPollMs) {
    // Each program folder's window has the same class: the mark tells whose it is.
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, kWindowClassName, nullptr))) {
      if (!GetPropW(window, key_.c_str())) continue;
      ShowWindow(window, SW_RESTORE);
      // An open folder picker stays in front of the window it belongs to.
      SetForegroundWindow(GetLastActivePopup(window));
      return true;
    }
    Sleep(kWindowPollMs);
  }
  return false;
}
