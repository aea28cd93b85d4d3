#include "platform/win32_text.h"
// After windows.h, which the shell headers need first.
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/autostart.h"

namespace {

constexpr wchar_t kShortcutName[] = L"VRK Auto Backup.lnk";

// Holds one reference to a COM object and releases it at the end of the scope.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (object_) object_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  Interface* operator->() const { return object_; }
  void** Out() { return reinterpret_cast<void**>(&object_); }

 private:
  Interface* object_ = nullptr;
};

[[noreturn]] void Fail(const char* operation, const std::wstring& path, HRESULT result) {
  // Errors of the Win32 API come wrapped; their own number reads as the OS's message.
  long number = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : result;
  throw Failure(operation, number,
                std::string(operation) + " \"" + ToUtf8(path) +
                    "\": " + WindowsMessage(static_cast<DWORD>(number)));
}

// The user's Startup folder; empty when the shell names none. With create, the folder is
// made when missing.
std::wstring StartupFolder(bool create) {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(
          FOLDERID_Startup, create ? KF_FLAG_CREATE : KF_FLAG_DONT_VERIFY, nullptr, &path)))
    folder = path;
  CoTaskMemFree(path);
  return folder;
}

std::wstring ShortcutIn(const std::wstring& folder) {
  return folder.empty() ? L"" : folder + L"\\" + kShortcutName;
}

// A path as the shell stores it in a shortcut: backslashes only.
std::wstring NativePath(const std::string& path) {
  std::wstring wide = ToWide(path);
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  return wide;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The file a shortcut points to; empty when there is no readable shortcut at link or it
// points to no file.
std::wstring ShortcutTarget(const std::wstring& link) {
  ComRef<IShellLinkW> shell;
  ComRef<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              shell.Out())) ||
      FAILED(shell->QueryInterface(IID_IPersistFile, file.Out())) ||
      FAILED(file->Load(link.c_str(), STGM_READ)))
    return L"";
  wchar_t target[MAX_PATH] = {};
  if (shell->GetPath(target, MAX_PATH, nullptr, 0) != S_OK) return L"";
  return target;
}

void MakeShortcut(const std::wstring& link, const std::wstring& executable) {
  ComRef<IShellLinkW> shell;
  ComRef<IPersistFile> file;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    shell.Out());
  if (FAILED(result)) Fail("Make shortcut", link, result);
  // The program finds its files from its own path; its folder is the natural place to start.
  size_t cut = executable.find_last_of(L'\\');
  std::wstring folder = cut == std::wstring::npos ? L"" : executable.substr(0, cut);
  if (folder.size() == 2 && folder[1] == L':') folder += L'\\';  // a drive's root
  if (FAILED(result = shell->SetPath(executable.c_str())) ||
      FAILED(result = shell->SetWorkingDirectory(folder.c_str())) ||
      FAILED(result = shell->SetIconLocation(executable.c_str(), 0)) ||
      FAILED(result = shell->SetDescription(L"Keeps a nightly copy of the VRK database")) ||
      FAILED(result = shell->QueryInterface(IID_IPersistFile, file.Out())) ||
      FAILED(result = file->Save(link.c_str(), TRUE)))
    Fail("Make shortcut", link, result);
}

}  // namespace

std::string StartAtLoginEntry() {
  return ToUtf8(ShortcutIn(StartupFolder(false)));
}

bool StartsAtLogin(const std::string& executable) {
  std::wstring link = ShortcutIn(StartupFolder(false));
  if (link.empty()) return false;
  std::wstring target = ShortcutTarget(link);
  return !target.empty() && SamePath(target, NativePath(executable));
}

std::optional<Failure> SetStartAtLogin(const std::string& executable, bool on) {
  return CatchFailure([&] {
    std::wstring link = ShortcutIn(StartupFolder(on));
    if (link.empty())
      throw Failure(kProgramSource, SystemErrorNumber(SystemError::kNotFound),
                    "Start at login: the system names no Startup folder");
    std::wstring program = NativePath(executable);
    if (on) return MakeShortcut(link, program);
    std::wstring target = ShortcutTarget(link);
    if (target.empty() || !SamePath(target, program)) return;
    if (DeleteFileW(link.c_str())) return;
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) Fail("Delete shortcut", link, HRESULT_FROM_WIN32(error));
  });
}
