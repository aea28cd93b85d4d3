#include "platform/win32_text.h"
// After windows.h, which the shell headers need first.
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/autostart.h"

#include <optional>
#include <vector>

#include "platform/file_system.h"

namespace {

// The shortcuts are named "VRK Auto Backup.lnk", the first one's name as it always was, and,
// for programs in other folders, "VRK Auto Backup (FOLDER).lnk", FOLDER being the name of the
// program's folder (with " 2", " 3"... after it when two such folders share a name), so that
// each program folder keeps its own and the user can tell them apart.
constexpr wchar_t kShortcutStem[] = L"VRK Auto Backup";
constexpr wchar_t kShortcutExtension[] = L".lnk";
// Numbered names tried for one folder's name before giving up.
constexpr int kMaxNumberedNames = 100;
// The longest path a shortcut holds and the shell reads back whole.
constexpr size_t kShellPathLimit = MAX_PATH - 1;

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
  throw OsFailure(operation, {ToUtf8(path)}, number);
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

// The identity of the file at path, which two spellings of one file share (a drive letter in
// either case, short names, another drive mapped to the same folder); nothing when it cannot
// be opened.
std::optional<FileId> IdentityOf(const std::wstring& path) {
  std::optional<FileId> id;
  CatchFailure([&] { id = RealFileSystem().Identity(ToUtf8(path)); });
  return id;
}

// Whether two paths name one file: by identity where both can be opened, else by their text.
bool SameFile(const std::wstring& a, const std::wstring& b) {
  std::optional<FileId> first = IdentityOf(a);
  std::optional<FileId> second = first ? IdentityOf(b) : std::nullopt;
  return first && second ? *first == *second : SamePath(a, b);
}

// Whether path is gone for good: missing from a drive or share that is there. A program on a
// drive that is not connected now may come back.
bool Gone(const std::wstring& path) {
  if (GetFileAttributesW(ApiPath(ToUtf8(path)).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return false;
  std::wstring root(MAX_PATH, L'\0');
  if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) return false;
  return GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES;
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
  // Room for the longest path Windows has, not MAX_PATH: a longer target would read as none.
  std::vector<wchar_t> target(32768, L'\0');
  if (shell->GetPath(target.data(), static_cast<int>(target.size()), nullptr, 0) != S_OK)
    return L"";
  return target.data();
}

// path in a form the shell keeps whole: itself when short enough, else its short (8.3) form
// where the volume has short names. Empty when neither fits.
std::wstring ShellPath(const std::wstring& path) {
  if (path.size() <= kShellPathLimit) return path;
  std::wstring api = ApiPath(ToUtf8(path));
  std::vector<wchar_t> shortened(32768, L'\0');
  DWORD n = GetShortPathNameW(api.c_str(), shortened.data(), static_cast<DWORD>(shortened.size()));
  if (n == 0 || n >= shortened.size()) return L"";
  std::wstring result(shortened.data(), n);
  if (result.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    result = L"\\\\" + result.substr(8);
  } else if (result.rfind(L"\\\\?\\", 0) == 0) {
    result = result.substr(4);
  }
  return result.size() <= kShellPathLimit ? result : L"";
}

void MakeShortcut(const std::wstring& link, const std::wstring& executable) {
  // The program finds its files from its own path; its folder is the natural place to start.
  size_t cut = executable.find_last_of(L'\\');
  std::wstring folder = cut == std::wstring::npos ? L"" : executable.substr(0, cut);
  if (folder.size() == 2 && folder[1] == L':') folder += L'\\';  // a drive's root
  const std::wstring target = ShellPath(executable);
  const std::wstring start_in = ShellPath(folder);
  if (target.empty() || start_in.empty())
    Fail("Make shortcut", link, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));

  ComRef<IShellLinkW> shell;
  ComRef<IPersistFile> file;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    shell.Out());
  if (FAILED(result)) Fail("Make shortcut", link, result);
  if (FAILED(result = shell->SetPath(target.c_str())) ||
      FAILED(result = shell->SetWorkingDirectory(start_in.c_str())) ||
      FAILED(result = shell->SetIconLocation(target.c_str(), 0)) ||
      FAILED(result = shell->SetDescription(L"Keeps a nightly copy of the VRK database")) ||
      FAILED(result = shell->QueryInterface(IID_IPersistFile, file.Out())) ||
      FAILED(result = file->Save(link.c_str(), TRUE)))
    Fail("Make shortcut", link, result);
}

std::wstring ShortcutNamed(const std::wstring& folder, const std::wstring& name) {
  return folder + L"\\" + name + kShortcutExtension;
}

// Every shortcut in folder that is named as this program names its own.
std::vector<std::wstring> OurShortcuts(const std::wstring& folder) {
  std::vector<std::wstring> links;
  WIN32_FIND_DATAW found;
  std::wstring pattern = std::wstring(kShortcutStem) + L"*" + kShortcutExtension;
  HANDLE search = FindFirstFileW((folder + L"\\" + pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return links;
  do {
    std::wstring name = found.cFileName;
    bool named_ours = name == std::wstring(kShortcutStem) + kShortcutExtension ||
                      name.rfind(std::wstring(kShortcutStem) + L" (", 0) == 0;
    if (named_ours && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      links.push_back(folder + L"\\" + name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return links;
}

// The shortcuts in folder that start program.
std::vector<std::wstring> ShortcutsOf(const std::wstring& folder, const std::wstring& program) {
  std::vector<std::wstring> links;
  for (const std::wstring& link : OurShortcuts(folder)) {
    std::wstring target = ShortcutTarget(link);
    if (!target.empty() && SameFile(target, program)) links.push_back(link);
  }
  return links;
}

// Where a new shortcut for program goes: the first of its names that is free, or whose
// shortcut starts a program that is gone.
std::wstring NewShortcut(const std::wstring& folder, const std::wstring& program) {
  std::wstring program_folder = program.substr(0, program.find_last_of(L'\\'));
  std::wstring folder_name = program_folder.substr(program_folder.find_last_of(L'\\') + 1);
  if (folder_name.size() == 2 && folder_name[1] == L':') folder_name.resize(1);  // "E:" -> "E"
  std::vector<std::wstring> names = {kShortcutStem};
  for (int n = 1; n <= kMaxNumberedNames; ++n)
    names.push_back(std::wstring(kShortcutStem) + L" (" + folder_name +
                    (n == 1 ? L"" : L" " + std::to_wstring(n)) + L")");
  for (const std::wstring& name : names) {
    std::wstring link = ShortcutNamed(folder, name);
    DWORD attributes = GetFileAttributesW(ApiPath(ToUtf8(link)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return link;
    std::wstring target = ShortcutTarget(link);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && !target.empty() && Gone(target)) return link;
  }
  // Every name taken: the first one's, whose making then reports why it cannot be.
  return ShortcutNamed(folder, kShortcutStem);
}

void RemoveShortcut(const std::wstring& link) {
  if (DeleteFileW(ApiPath(ToUtf8(link)).c_str())) return;
  DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) Fail("Delete shortcut", link, HRESULT_FROM_WIN32(error));
}

}  // namespace

std::string StartAtLoginEntry(const Environment&) {
  std::wstring folder = StartupFolder(false);
  return folder.empty() ? "" : ToUtf8(ShortcutNamed(folder, kShortcutStem));
}

bool StartsAtLogin(const std::string& executable, const Environment&, FileSystem&) {
  std::wstring folder = StartupFolder(false);
  return !folder.empty() && !ShortcutsOf(folder, NativePath(executable)).empty();
}

std::optional<Failure> SetStartAtLogin(const std::string& executable, bool on, const Environment&,
                                       FileSystem&) {
  return CatchFailure([&] {
    std::wstring folder = StartupFolder(on);
    if (folder.empty())
      throw Failure(kProgramSource, SystemErrorNumber(SystemError::kNotFound),
                    "Start at login: the system names no Startup folder");
    std::wstring program = NativePath(executable);
    std::vector<std::wstring> own = ShortcutsOf(folder, program);
    if (!on) {
      for (const std::wstring& link : own) RemoveShortcut(link);
      return;
    }
    // Made again, so that it carries this program's path as it is now.
    std::wstring link = own.empty() ? NewShortcut(folder, program) : own.front();
    MakeShortcut(link, program);
    // A shortcut that the shell does not read back as this program would never show as on
    // and could not be turned off.
    std::wstring target = ShortcutTarget(link);
    if (target.empty() || !SameFile(target, program)) {
      RemoveShortcut(link);
      Fail("Make shortcut", link, HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME));
    }
  });
}
