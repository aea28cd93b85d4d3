#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/sha256.h"
#include "platform/temporary_name.h"
#include "platform/win32_text.h"

namespace {

[[noreturn]] void Fail(const char* operation, const std::string& path, DWORD error) {
  throw OsFailure(operation, {path}, static_cast<long>(error));
}

[[noreturn]] void FailLast(const char* operation, const std::string& path) {
  Fail(operation, path, GetLastError());
}

// For what the OS would happily open but the program must not read: folders, pipes, devices.
[[noreturn]] void FailNotAFile(const char* operation, const std::string& path, const char* what) {
  const std::string reason = std::string(what) + ", not a file on disk";
  throw Failure(operation, ERROR_BAD_FILE_TYPE,
                std::string(operation) + " \"" + path + "\": " + reason, SystemError::kInvalidData,
                reason, {}, {path});
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      if (valid()) CloseHandle(handle_);
      handle_ = other.handle_;
      other.handle_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  // Closes now and reports the result.
  bool Close() {
    BOOL ok = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return ok != 0;
  }

 private:
  HANDLE handle_;
};

// FILE_ID_INFO and its information class, which the headers declare for Windows 8 and later
// only; older systems refuse the class and the file index serves instead.
struct FileIdInformation {
  ULONGLONG volume_serial_number;
  BYTE identifier[16];
};
constexpr auto kFileIdInfoClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

// Missing entries, and the network shares and servers that are not there (\\server\share
// answers "Bad device type" then): a drive that is not connected.
bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME ||
         error == ERROR_BAD_DEV_TYPE;
}

EntryKind KindOfAttributes(DWORD attributes) {
  // Junctions, symbolic links and other reparse points are links: never followed.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
  return EntryKind::kFile;
}

// Opens a file for reading and refuses anything but a file on disk: folders, pipes,
// consoles and devices.
Handle OpenRegularFile(const std::string& path, DWORD access, DWORD* error_out = nullptr) {
  std::wstring api = ApiPath(path);
  DWORD attributes = GetFileAttributesW(api.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    FailNotAFile("Open file", path, "it is a folder");
  Handle file(CreateFileW(api.c_str(), access,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    DWORD error = GetLastError();
    if (error_out) {
      *error_out = error;
      return file;
    }
    Fail("Open file", path, error);
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) FailNotAFile("Open file", path, "it is a device");
  return file;
}

FileInfo InfoOf(HANDLE file, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) FailLast("Inspect file", path);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    FailNotAFile("Inspect file", path, "it is a folder");
  ULARGE_INTEGER written;
  written.LowPart = info.ftLastWriteTime.dwLowDateTime;
  written.HighPart = info.ftLastWriteTime.dwHighDateTime;
  std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // FILETIME's ticks as they are (see FileInfo::modified).
  return FileInfo{size, static_cast<std::int64_t>(written.QuadPart)};
}

void ClearAttributes(const std::wstring& api, DWORD attributes) {
  DWORD cleared = attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  if (cleared == 0) cleared = FILE_ATTRIBUTE_NORMAL;
  if (cleared != attributes) SetFileAttributesW(api.c_str(), cleared);
}

void WriteBytes(HANDLE file, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
    if (!WriteFile(file, data, want, &n, nullptr)) FailLast("Write file", path);
    data += n;
    size -= n;
  }
}

// FAT keeps a file's size in 32 bits: 4 GiB and more cannot be written there.
constexpr std::uint64_t kFatFileSizeLimit = std::uint64_t{1} << 32;

// Whether the open file lies on a FAT volume (FAT12, FAT16 or FAT32; not exFAT).
bool OnFat(HANDLE file) {
  wchar_t name[MAX_PATH + 1] = L"";
  if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, name,
                                     MAX_PATH + 1))
    return false;
  return std::wstring(name) == L"FAT32" || std::wstring(name) == L"FAT";
}

// A held file is locked at one byte far past any data it will ever have: the lock keeps out
// other holders, never a reader or writer of the data (Windows locks are mandatory).
OVERLAPPED HoldRange() {
  OVERLAPPED at{};
  at.OffsetHigh = 0x40000000;  // byte 2^62
  return at;
}

class Win32Hold : public FileHold {
 public:
  explicit Win32Hold(Handle file) : file_(std::move(file)) {}

 private:
  Handle file_;  // closing it releases the lock, as the system does for a killed process
};

// Whether two handles are open on the same file: the same volume and the same file index.
// The identity of the open file: the 128-bit file id, unique on ReFS too, or the older index
// where the system has no such id (before Windows 8). Nothing when neither can be read.
std::optional<FileId> IdentityOfHandle(HANDLE file) {
  FileIdInformation id;
  if (GetFileInformationByHandleEx(file, kFileIdInfoClass, &id, sizeof id)) {
    std::uint64_t halves[2];
    static_assert(sizeof halves == sizeof id.identifier);
    std::memcpy(halves, id.identifier, sizeof halves);
    return FileId{id.volume_serial_number, halves[1], halves[0]};
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, 0,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool SameFile(HANDLE a, HANDLE b) {
  std::optional<FileId> one = IdentityOfHandle(a);
  std::optional<FileId> other = one ? IdentityOfHandle(b) : std::nullopt;
  return one && other && *one == *other;
}

// Frees what the security functions allocate.
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// A part of the process token's information: the user, or the owner given to new objects.
std::unique_ptr<BYTE[]> TokenPart(HANDLE token, TOKEN_INFORMATION_CLASS part,
                                  const std::string& path) {
  DWORD size = 0;
  GetTokenInformation(token, part, nullptr, 0, &size);
  auto buffer = std::make_unique<BYTE[]>(size == 0 ? 1 : size);
  if (!GetTokenInformation(token, part, buffer.get(), size, &size)) FailLast("Read owner", path);
  return buffer;
}

// Whether sid is the process's user, or the owner it gives the files it creates (the
// Administrators group for an elevated administrator).
bool IsThisUser(PSID sid, const std::string& path) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) FailLast("Read owner", path);
  Handle token(raw);
  const auto user = TokenPart(token.get(), TokenUser, path);
  if (EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid)) return true;
  const auto owner = TokenPart(token.get(), TokenOwner, path);
  return EqualSid(sid, reinterpret_cast<TOKEN_OWNER*>(owner.get())->Owner) != 0;
}

// The attributes of an open file or folder; those of a link itself when opened as one.
DWORD AttributesOf(HANDLE handle, const std::string& path) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info))
    FailLast("Inspect entry", path);
  return info.FileAttributes;
}

// Clears the read-only, hidden, system and archive attributes of an open entry; the handle
// needs FILE_WRITE_ATTRIBUTES.
void ClearAttributesOf(HANDLE handle, DWORD attributes, const std::string& path) {
  DWORD cleared = attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  if (cleared == attributes) return;
  FILE_BASIC_INFO info{};  // times of 0 stay as they are
  info.FileAttributes = cleared == 0 ? FILE_ATTRIBUTE_NORMAL : cleared;
  if (!SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info))
    FailLast("Change attributes", path);
}

// Marks an open entry for deletion when its last handle closes; the handle needs DELETE.
void DeleteByHandle(HANDLE handle, const char* operation, const std::string& path) {
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose))
    FailLast(operation, path);
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the entry name of the open folder folder itself, never a path: nothing above it is
// looked up again. The entry is opened as it is, a link as the link (FILE_OPEN_REPARSE_POINT).
// An empty name opens folder itself anew. Invalid, with the error in *error, on failure.
Handle OpenRelative(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG share,
                    ULONG options, DWORD* error) {
  std::wstring wide = ToWide(name);
  UNICODE_STRING object_name;
  object_name.Buffer = wide.data();
  object_name.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK status_block{};
  HANDLE opened = INVALID_HANDLE_VALUE;
  NTSTATUS status = NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &status_block, nullptr,
                                 0, share, FILE_OPEN,
                                 options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT |
                                     FILE_OPEN_FOR_BACKUP_INTENT,
                                 nullptr, 0);
  if (status < 0) {
    *error = RtlNtStatusToDosError(status);
    return Handle(INVALID_HANDLE_VALUE);
  }
  return Handle(opened);
}

// A name that stays inside its folder.
void CheckEntryName(const std::string& folder, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/") != std::string::npos)
    Fail("Inspect entry", JoinPath(folder, name), ERROR_INVALID_NAME);
}

// How long a run waits for another program's cleanup to let go of its new folder.
constexpr int kHoldWaitSteps = 1500;  // of 20 ms: half a minute

// OpenedFolder on an open handle; entries are opened relative to it (NtCreateFile with the handle
// as root), so no path is ever resolved again. The handle lets others read, write, rename and
// delete, so that the cleanup never keeps another program out; what it opened stays what it
// is, by its file id, whatever names change meanwhile.
class Win32Folder : public OpenedFolder {
 public:
  // volume: the serial number of the volume the folder lies on.
  Win32Folder(std::string path, Handle handle, std::uint64_t volume)
      : OpenedFolder(std::move(path)), handle_(std::move(handle)), volume_(volume) {}

  std::vector<DirEntry> List() override {
    std::vector<DirEntry> entries;
    listed_.clear();
    std::vector<char> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;
    for (;;) {
      if (!GetFileInformationByHandleEx(handle_.get(), next, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) {
        DWORD error = GetLastError();
        // An empty drive root has not even "." and "..".
        if (error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND) return entries;
        Fail("List folder", path(), error);
      }
      next = FileIdBothDirectoryInfo;
      for (size_t at = 0;;) {
        const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
        std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
          entries.push_back({ToUtf8(name), KindOfAttributes(entry->FileAttributes)});
          listed_[entries.back().name] = static_cast<std::uint64_t>(entry->FileId.QuadPart);
        }
        if (entry->NextEntryOffset == 0) break;
        at += entry->NextEntryOffset;
      }
    }
  }

  EntryKind Kind(const std::string& name) override {
    CheckEntryName(path(), name);
    DWORD error = 0;
    Handle entry = OpenRelative(handle_.get(), name, FILE_READ_ATTRIBUTES, kShareAll, 0, &error);
    if (!entry.valid()) {
      if (IsMissing(error)) return EntryKind::kMissing;
      Fail("Inspect entry", JoinPath(path(), name), error);
    }
    return KindOfAttributes(AttributesOf(entry.get(), JoinPath(path(), name)));
  }

  FileId Identity() override {
    std::optional<FileId> id = IdentityOfHandle(handle_.get());
    if (!id) FailLast("Identify entry", path());
    // A folder entered from here lies on this volume, since no mount point is ever entered;
    // Wine gives no volume for a handle opened relative to another.
    id->volume = volume_;
    return *id;
  }

  std::unique_ptr<OpenedFolder> OpenFolder(const std::string& name) override {
    CheckEntryName(path(), name);
    const std::string child = JoinPath(path(), name);
    DWORD error = 0;
    Handle folder = OpenRelative(handle_.get(), name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 kShareAll, FILE_DIRECTORY_FILE, &error);
    if (!folder.valid()) Fail("List folder", child, error);
    // A junction or a link to a folder opens as the link: never entered.
    if (AttributesOf(folder.get(), child) & FILE_ATTRIBUTE_REPARSE_POINT)
      Fail("List folder", child, ERROR_DIRECTORY);
    CheckListed(folder.get(), name, "List folder");
    return std::make_unique<Win32Folder>(child, std::move(folder), volume_);
  }

  void MakeDeletable(const std::string& name) override {
    CheckEntryName(path(), name);
    const std::string child = JoinPath(path(), name);
    DWORD error = 0;
    Handle entry = OpenRelative(handle_.get(), name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                kShareAll, 0, &error);
    if (!entry.valid()) Fail("Inspect entry", child, error);
    const DWORD attributes = AttributesOf(entry.get(), child);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return;
    CheckListed(entry.get(), name, "Change attributes");
    ClearAttributesOf(entry.get(), attributes, child);
  }

  void RemoveFile(const std::string& name) override {
    CheckEntryName(path(), name);
    const std::string child = JoinPath(path(), name);
    DWORD error = 0;
    Handle entry =
        OpenRelative(handle_.get(), name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                     kShareAll, 0, &error);
    if (!entry.valid()) Fail("Delete file", child, error);
    CheckListed(entry.get(), name, "Delete file");
    const DWORD attributes = AttributesOf(entry.get(), child);
    // A link to a folder (junction or directory symbolic link) goes as an entry; a folder
    // itself never goes here.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      Fail("Delete file", child, ERROR_ACCESS_DENIED);
    if (attributes & FILE_ATTRIBUTE_READONLY) ClearAttributesOf(entry.get(), attributes, child);
    DeleteByHandle(entry.get(), "Delete file", child);
  }

  void RemoveEmptyFolder(const std::string& name) override {
    CheckEntryName(path(), name);
    const std::string child = JoinPath(path(), name);
    DWORD error = 0;
    Handle folder =
        OpenRelative(handle_.get(), name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                     kShareAll, FILE_DIRECTORY_FILE, &error);
    if (!folder.valid()) Fail("Remove folder", child, error);
    CheckListed(folder.get(), name, "Remove folder");
    const DWORD attributes = AttributesOf(folder.get(), child);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) Fail("Remove folder", child, ERROR_DIRECTORY);
    if (attributes & FILE_ATTRIBUTE_READONLY) ClearAttributesOf(folder.get(), attributes, child);
    DeleteByHandle(folder.get(), "Remove folder", child);
  }

  bool RemoveUnlessHeld(const std::string& name) override {
    CheckEntryName(path(), name);
    const std::string file = JoinPath(path(), name);
    DWORD error = 0;
    Handle probe = OpenRelative(handle_.get(), name, FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                kShareAll, FILE_NON_DIRECTORY_FILE, &error);
    if (!probe.valid()) {
      // A program that has it open and shares no reading holds it too.
      if (IsMissing(error) || error == ERROR_SHARING_VIOLATION) return false;
      Fail("Open file", file, error);
    }
    if ((AttributesOf(probe.get(), file) & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !IsListed(probe.get(), name))
      return false;
    OVERLAPPED at = HoldRange();
    if (!LockFileEx(probe.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at)) {
      error = GetLastError();
      if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ||
          error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
        return false;
      Fail("Lock file", file, error);
    }
    // Only the file still under this name goes (see Win32FileSystem::RemoveUnlessHeld).
    Handle doomed =
        OpenRelative(handle_.get(), name, DELETE, kShareAll, FILE_NON_DIRECTORY_FILE, &error);
    if (!doomed.valid()) {
      if (IsMissing(error) || error == ERROR_SHARING_VIOLATION) return false;
      Fail("Open file", file, error);
    }
    if (!SameFile(probe.get(), doomed.get())) return false;
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (!SetFileInformationByHandle(doomed.get(), FileDispositionInfo, &dispose, sizeof dispose)) {
      error = GetLastError();
      if (error == ERROR_SHARING_VIOLATION) return false;
      Fail("Delete file", file, error);
    }
    return true;
  }

  std::optional<std::chrono::seconds> FileAge(const std::string& name) override {
    CheckEntryName(path(), name);
    const std::string file = JoinPath(path(), name);
    DWORD error = 0;
    Handle entry = OpenRelative(handle_.get(), name, FILE_READ_ATTRIBUTES, kShareAll, 0, &error);
    if (!entry.valid()) {
      if (IsMissing(error)) return std::nullopt;
      Fail("Inspect entry", file, error);
    }
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &info, sizeof info))
      FailLast("Inspect entry", file);
    if (info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      return std::nullopt;
    FILETIME now_time;
    GetSystemTimeAsFileTime(&now_time);
    ULARGE_INTEGER now;
    now.LowPart = now_time.dwLowDateTime;
    now.HighPart = now_time.dwHighDateTime;
    // Both in the 100 ns ticks of FILETIME.
    const std::int64_t ticks = static_cast<std::int64_t>(now.QuadPart) -
                               static_cast<std::int64_t>(info.LastWriteTime.QuadPart);
    return std::chrono::seconds(ticks / 10'000'000);
  }

  bool Hold(bool wait) override {
    if (hold_.valid()) return true;
    // A second handle that may delete the folder and lets no one else have that right: two
    // holders exclude each other, and no other program removes the folder meanwhile, while
    // handles that only look (the cleanup's) still open it.
    for (int step = 0;; ++step) {
      DWORD error = 0;
      Handle hold = OpenRelative(handle_.get(), "", DELETE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_DIRECTORY_FILE, &error);
      if (hold.valid()) {
        hold_ = std::move(hold);
        return true;
      }
      if (error != ERROR_SHARING_VIOLATION) Fail("Lock folder", path(), error);
      if (!wait) return false;
      if (step == kHoldWaitSteps) Fail("Lock folder", path(), error);
      Sleep(20);
    }
  }

  // A held folder cannot be moved, nor a folder above it while it is open: its path stays its.
  std::string ReachingPath() override { return path(); }

 private:
  // Refuses an entry opened by name that is not the one the last listing gave under that name:
  // where names are found by a path (Wine does so), a folder renamed meanwhile and replaced
  // would lead elsewhere.
  void CheckListed(HANDLE opened, const std::string& name, const char* operation) {
    if (!IsListed(opened, name)) Fail(operation, JoinPath(path(), name), ERROR_FILE_INVALID);
  }
  bool IsListed(HANDLE opened, const std::string& name) {
    auto listed = listed_.find(name);
    if (listed == listed_.end()) return true;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(opened, &info)) return false;
    return ((std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow) == listed->second;
  }

  Handle handle_;
  std::uint64_t volume_;
  Handle hold_{INVALID_HANDLE_VALUE};
  std::map<std::string, std::uint64_t> listed_;  // name to file index, of the last listing
};

class Win32FileSystem : public FileSystem {
 public:
  std::vector<DirEntry> List(const std::string& folder) override {
    std::wstring pattern = ApiPath(JoinPath(folder, "*"));
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    std::vector<DirEntry> entries;
    if (find == INVALID_HANDLE_VALUE) {
      // A drive's root has no "." and "..": when it is empty, the search finds nothing at all.
      DWORD error = GetLastError();
      DWORD attributes = GetFileAttributesW(ApiPath(folder).c_str());
      if (error == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return entries;
      Fail("List folder", folder, error);
    }
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      entries.push_back({ToUtf8(name), KindOfAttributes(data.dwFileAttributes)});
    } while (FindNextFileW(find, &data));
    DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) Fail("List folder", folder, error);
    return entries;
  }

  std::unique_ptr<OpenedFolder> OpenFolder(const std::string& path) override {
    // The folder itself is opened as the path names it, links followed: the root is the
    // user's choice. A drive ("E:") is opened at its root.
    const std::string folder = !path.empty() && path.back() == ':' ? path + "\\" : path;
    Handle handle(CreateFileW(ApiPath(folder).c_str(),
                              FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) FailLast("List folder", path);
    if (!(AttributesOf(handle.get(), path) & FILE_ATTRIBUTE_DIRECTORY))
      Fail("List folder", path, ERROR_DIRECTORY);
    std::optional<FileId> id = IdentityOfHandle(handle.get());
    if (!id) FailLast("Identify entry", path);
    return std::make_unique<Win32Folder>(path, std::move(handle), id->volume);
  }

  EntryKind Kind(const std::string& path) override {
    DWORD attributes = GetFileAttributesW(ApiPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      DWORD error = GetLastError();
      if (IsMissing(error)) return EntryKind::kMissing;
      Fail("Inspect entry", path, error);
    }
    return KindOfAttributes(attributes);
  }

  void MakeDeletable(const std::string& path) override {
    std::wstring api = ApiPath(path);
    DWORD attributes = GetFileAttributesW(api.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) FailLast("Inspect entry", path);
    ClearAttributes(api, attributes);
  }

  void RemoveFile(const std::string& path) override {
    std::wstring api = ApiPath(path);
    DWORD attributes = GetFileAttributesW(api.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) FailLast("Delete file", path);
    // A link to a folder (junction or directory symbolic link) is removed as a folder entry;
    // either way only the link goes, never what it points to.
    bool folder_link = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    auto remove = [&] {
      return folder_link ? RemoveDirectoryW(api.c_str()) : DeleteFileW(api.c_str());
    };
    if (remove()) return;
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && (attributes & FILE_ATTRIBUTE_READONLY)) {
      ClearAttributes(api, attributes);
      if (remove()) return;
      error = GetLastError();
    }
    Fail("Delete file", path, error);
  }

  void RemoveEmptyFolder(const std::string& path) override {
    std::wstring api = ApiPath(path);
    if (RemoveDirectoryW(api.c_str())) return;
    DWORD error = GetLastError();
    DWORD attributes = GetFileAttributesW(api.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES) {
      ClearAttributes(api, attributes);
      if (RemoveDirectoryW(api.c_str())) return;
      error = GetLastError();
    }
    Fail("Remove folder", path, error);
  }

  void MakeFolderPath(const std::string& path) override {
    std::string native = path;
    for (char& c : native)
      if (c == '/') c = '\\';
    // Each prefix that ends at a separator names a folder to make; the drive ("E:") and the
    // server and share of a UNC path are not.
    size_t start = 0;
    if (native.rfind("\\\\", 0) == 0) {
      size_t share = native.find('\\', 2);
      start = share == std::string::npos ? native.size() : native.find('\\', share + 1);
      if (start == std::string::npos) start = native.size();
    } else if (native.size() >= 2 && native[1] == ':') {
      start = 2;
    }
    for (size_t cut = native.find('\\', start + 1); start < native.size();
         cut = native.find('\\', cut + 1)) {
      std::string prefix = native.substr(0, cut == std::string::npos ? native.size() : cut);
      if (!prefix.empty() && prefix.back() != ':' && prefix != "\\") {
        std::wstring api = ApiPath(prefix);
        if (!CreateDirectoryW(api.c_str(), nullptr)) {
          DWORD error = GetLastError();
          DWORD attributes = GetFileAttributesW(api.c_str());
          bool is_folder =
              attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
          if (!(error == ERROR_ALREADY_EXISTS && is_folder)) Fail("Create folder", prefix, error);
        }
      }
      if (cut == std::string::npos) break;
    }
  }

  bool MakeFolder(const std::string& path) override {
    if (CreateDirectoryW(ApiPath(path).c_str(), nullptr)) return true;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    Fail("Create folder", path, error);
  }

  std::string ResolvedPath(const std::string& path) override {
    // The handle's final path follows links and junctions and gives each name in the case
    // the file system stores it, so the same folder always resolves to the same text.
    Handle entry(CreateFileW(ApiPath(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entry.valid()) FailLast("Resolve path", path);
    std::wstring final_path(32768, L'\0');
    DWORD n =
        GetFinalPathNameByHandleW(entry.get(), final_path.data(),
                                  static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
    if (n == 0 || n >= final_path.size()) {
      // Some file systems (and Wine, past MAX_PATH) give no final path: the full path with
      // each name as stored is the next best, resolving everything but links.
      std::wstring full(32768, L'\0');
      n = GetFullPathNameW(ToWide(path).c_str(), static_cast<DWORD>(full.size()), full.data(),
                           nullptr);
      if (n == 0 || n >= full.size()) FailLast("Resolve path", path);
      full.resize(n);
      final_path = ApiPath(ToUtf8(full));
      std::wstring long_path(32768, L'\0');
      n = GetLongPathNameW(final_path.c_str(), long_path.data(),
                           static_cast<DWORD>(long_path.size()));
      if (n == 0 || n >= long_path.size()) FailLast("Resolve path", path);
      long_path.resize(n);
      final_path = long_path;
    } else {
      final_path.resize(n);
    }
    if (final_path.rfind(L"\\\\?\\UNC\\", 0) == 0) return ToUtf8(L"\\\\" + final_path.substr(8));
    if (final_path.rfind(L"\\\\?\\", 0) == 0) return ToUtf8(final_path.substr(4));
    return ToUtf8(final_path);
  }

  FileId Identity(const std::string& path) override {
    // Backup semantics open folders too; links and junctions are followed to what they name.
    Handle entry(CreateFileW(ApiPath(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entry.valid()) FailLast("Identify entry", path);
    std::optional<FileId> id = IdentityOfHandle(entry.get());
    if (!id) FailLast("Identify entry", path);
    return *id;
  }

  bool OwnedByThisUser(const std::string& path) override {
    // The entry itself: a link or junction is not followed.
    Handle entry(CreateFileW(ApiPath(path).c_str(), READ_CONTROL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry.valid()) FailLast("Read owner", path);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(entry.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                        &owner, nullptr, nullptr, nullptr, &descriptor);
    std::unique_ptr<void, LocalFreer> freed(descriptor);
    // A volume that keeps no security (FAT, some shares) names no owner: no other user's either.
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return true;
    if (error != ERROR_SUCCESS) Fail("Read owner", path, error);
    return owner == nullptr || IsThisUser(owner, path);
  }

  FileInfo Inspect(const std::string& path) override {
    Handle file = OpenRegularFile(path, FILE_READ_ATTRIBUTES);
    return InfoOf(file.get(), path);
  }

  CopiedData CopyData(const std::string& source, const std::string& destination,
                      std::uint64_t chunk_bytes, const CopyProgress& progress) override {
    // Opened sharing read, write and delete, so a database that its program holds open for
    // writing is still copied; one held without read sharing gives a sharing violation.
    Handle in = OpenRegularFile(source, GENERIC_READ);
    Handle out(CreateFileW(ApiPath(destination).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!out.valid()) FailLast("Create file", destination);
    // Refused at once, not after writing 4 GiB of it.
    LARGE_INTEGER size;
    if (!GetFileSizeEx(in.get(), &size)) FailLast("Inspect file", source);
    if (static_cast<std::uint64_t>(size.QuadPart) >= kFatFileSizeLimit && OnFat(out.get()))
      throw ProgramFailure("Copy file", {source, destination}, SystemError::kTooLarge,
                           "the file is " + std::to_string(size.QuadPart) +
                               " bytes, and FAT32 cannot hold files of 4 GiB or more");
    std::vector<char> buffer(1u << 20);
    Sha256 digest;
    std::uint64_t copied = 0;
    std::uint64_t since_pause = 0;
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
        FailLast("Read file", source);
      if (n == 0) break;
      digest.Update(buffer.data(), n);
      WriteBytes(out.get(), buffer.data(), n, destination);
      copied += n;
      since_pause += n;
      if (since_pause >= chunk_bytes) {
        since_pause = 0;
        if (progress) progress(copied);
      }
    }
    // The system's lazy writer has been writing the copy back meanwhile; the flush writes the
    // rest and the disk's cache.
    if (!FlushFileBuffers(out.get())) FailLast("Flush file", destination);
    const std::optional<FileId> written = IdentityOfHandle(out.get());
    if (!out.Close()) FailLast("Close file", destination);
    std::string source_digest = digest.HexDigest();
    std::string read_back = ReadBack(
        destination, chunk_bytes,
        [&](std::uint64_t read) {
          if (progress) progress(copied + read);
        },
        written);
    return {copied, std::move(source_digest), std::move(read_back)};
  }

  std::string ReadBackDigest(const std::string& path, std::uint64_t chunk_bytes,
                             const CopyProgress& progress) override {
    return ReadBack(path, chunk_bytes, progress, std::nullopt);
  }

  // The SHA-256 of the file at path as the disk gives it back. written: the file a copy wrote,
  // when path is a copy's; the file opened by the name is checked to be that one, so that a file
  // put in its place is told as such, never read back as the copy.
  std::string ReadBack(const std::string& path, std::uint64_t chunk_bytes,
                       const CopyProgress& progress, const std::optional<FileId>& written) {
    // Unbuffered: every read comes from the disk, not the system's cache. Such reads take
    // whole sectors into memory aligned to them: VirtualAlloc's pages are, and the reads ask
    // for a multiple of 64 KiB, which every sector size divides; the one at the end of the file
    // gets what is left. Where the volume refuses unbuffered reads (some network redirectors),
    // the file is read through the cache as it is.
    const std::wstring api = ApiPath(path);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    Handle file(CreateFileW(api.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    bool unbuffered = file.valid();
    if (!unbuffered && GetLastError() == ERROR_INVALID_PARAMETER)
      file = Handle(CreateFileW(api.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) FailLast("Open file", path);
    InfoOf(file.get(), path);  // refuses folders and devices
    if (written && IdentityOfHandle(file.get()) != written) throw ReplacedWhileWritten(path);
    constexpr std::uint64_t kGranule = 64 * 1024;
    const DWORD size = static_cast<DWORD>(
        (std::clamp<std::uint64_t>(chunk_bytes, kGranule, 8u << 20) + kGranule - 1) / kGranule *
        kGranule);
    std::unique_ptr<void, void (*)(void*)> buffer(
        VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE),
        [](void* memory) { VirtualFree(memory, 0, MEM_RELEASE); });
    if (!buffer) FailLast("Read file", path);
    Sha256 digest;
    std::uint64_t read = 0;
    std::uint64_t since_report = 0;
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(file.get(), buffer.get(), size, &n, nullptr)) {
        const DWORD error = GetLastError();
        if (!unbuffered || error != ERROR_INVALID_PARAMETER) Fail("Read file", path, error);
        // The volume took the unbuffered open but refuses its reads: the rest is read
        // through the cache, from where this read stopped.
        file = Handle(CreateFileW(api.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!file.valid()) FailLast("Open file", path);
        if (written && IdentityOfHandle(file.get()) != written) throw ReplacedWhileWritten(path);
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(read);
        if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) FailLast("Read file", path);
        unbuffered = false;
        continue;
      }
      if (n == 0) break;
      digest.Update(buffer.get(), n);
      read += n;
      since_report += n;
      if (progress && since_report >= chunk_bytes) {
        since_report = 0;
        progress(read);
      }
    }
    // The end of a long file is told too, where it falls between two reports.
    if (progress && since_report > 0 && read >= chunk_bytes) progress(read);
    return digest.HexDigest();
  }

  bool CloneInto(const std::string&, const std::string&) override {
    // Windows clones blocks (FSCTL_DUPLICATE_EXTENTS_TO_FILE) on ReFS only, which desktop
    // editions do not format and Wine does not offer; NTFS and FAT cannot: never a clone here.
    return false;
  }

  bool OpenElsewhere(const std::string& path) override {
    Handle file(CreateFileW(ApiPath(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) return false;
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
    Fail("Open file", path, error);
  }

  void Rename(const std::string& from, const std::string& to) override {
    // Write-through: the call returns once the new name is on disk, which takes a flush.
    if (!MoveFileExW(ApiPath(from).c_str(), ApiPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      FailLast("Rename file", from + "\" to \"" + to);
  }

  std::unique_ptr<FileHold> CreateHeldFile(const std::string& path) override {
    const std::wstring api = ApiPath(path);
    // Made without letting others delete or rename it, so that no sweep can take the new
    // file for abandoned before it is locked; once it is, the handle that holds it lets them.
    Handle guard(CreateFileW(api.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!guard.valid()) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return nullptr;
      Fail("Create file", path, error);
    }
    Handle file(CreateFileW(api.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
      DWORD error = GetLastError();
      guard.Close();
      DeleteFileW(api.c_str());  // made just now, and of no use
      Fail("Open file", path, error);
    }
    // A sweep may have the file open and be trying its lock this moment: then this waits
    // until it has let go.
    OVERLAPPED at = HoldRange();
    if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
      DWORD error = GetLastError();
      // Where locks are not offered the copy goes on without one.
      if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
        return std::make_unique<Win32Hold>(std::move(file));
      file.Close();
      guard.Close();
      DeleteFileW(api.c_str());
      Fail("Lock file", path, error);
    }
    return std::make_unique<Win32Hold>(std::move(file));
  }

  bool RemoveUnlessHeld(const std::string& path) override {
    const std::wstring api = ApiPath(path);
    // The lock is tried through a handle that only reads, which keeps no other program from
    // opening, renaming or deleting the file meanwhile: the copy that holds it renames it to
    // its final name when done, and others then read that.
    Handle probe(CreateFileW(api.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!probe.valid()) {
      DWORD error = GetLastError();
      // A program that has it open and shares no reading holds it too.
      if (IsMissing(error) || error == ERROR_SHARING_VIOLATION) return false;
      Fail("Open file", path, error);
    }
    OVERLAPPED at = HoldRange();
    if (!LockFileEx(probe.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at)) {
      DWORD error = GetLastError();
      if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ||
          error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
        return false;
      Fail("Lock file", path, error);
    }
    // Free, so its copy has ended; but it may have been renamed to its final name before the
    // lock was taken. Only the file still under this name goes, and no copy renames it any
    // more while the lock is held here.
    Handle doomed(CreateFileW(api.c_str(), DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!doomed.valid()) {
      DWORD error = GetLastError();
      // A program that has it open and shares no deletion holds it too.
      if (IsMissing(error) || error == ERROR_SHARING_VIOLATION) return false;
      Fail("Open file", path, error);
    }
    if (!SameFile(probe.get(), doomed.get())) return false;
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (!SetFileInformationByHandle(doomed.get(), FileDispositionInfo, &dispose, sizeof dispose)) {
      DWORD error = GetLastError();
      if (error == ERROR_SHARING_VIOLATION) return false;
      Fail("Delete file", path, error);
    }
    return true;
  }

  std::optional<std::string> ReadFile(const std::string& path, std::uint64_t max_bytes) override {
    DWORD error = 0;
    Handle file = OpenRegularFile(path, GENERIC_READ, &error);
    if (!file.valid()) {
      if (IsMissing(error)) return std::nullopt;
      Fail("Open file", path, error);
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) FailLast("Inspect file", path);
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes)
      Fail("Read file", path, ERROR_FILE_TOO_LARGE);
    std::string content(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < content.size()) {
      DWORD n = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 20));
      if (!::ReadFile(file.get(), content.data() + done, want, &n, nullptr))
        FailLast("Read file", path);
      if (n == 0) break;
      done += n;
    }
    content.resize(done);
    return content;
  }

  std::string ReadHead(const std::string& path, std::size_t bytes) override {
    Handle file = OpenRegularFile(path, GENERIC_READ);
    std::string head(bytes, '\0');
    std::size_t done = 0;
    while (done < bytes) {
      DWORD n = 0;
      if (!::ReadFile(file.get(), head.data() + done, static_cast<DWORD>(bytes - done), &n,
                      nullptr))
        FailLast("Read file", path);
      if (n == 0) break;
      done += n;
    }
    head.resize(done);
    return head;
  }

  void WriteFileAtomically(const std::string& path, const std::string& content) override {
    // Made exclusively (CREATE_NEW, which never opens what a name links to) under a fresh
    // name: a name planted by another user is skipped, not used.
    const std::string folder = ParentFolder(path);
    std::string temporary;
    std::wstring api;
    Handle file(INVALID_HANDLE_VALUE);
    for (int attempt = 0; attempt < kTemporaryNameAttempts && !file.valid(); ++attempt) {
      temporary = JoinPath(folder, TemporaryName(BaseName(path), kTemporarySuffix));
      api = ApiPath(temporary);
      file = Handle(CreateFileW(api.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file.valid() && GetLastError() != ERROR_FILE_EXISTS &&
          GetLastError() != ERROR_ALREADY_EXISTS)
        FailLast("Create file", temporary);
    }
    if (!file.valid()) Fail("Create file", temporary, ERROR_FILE_EXISTS);
    try {
      WriteAll(file.get(), content, temporary);
      if (!FlushFileBuffers(file.get())) FailLast("Flush file", temporary);
      if (!file.Close()) FailLast("Close file", temporary);
    } catch (const Failure&) {
      DeleteFileW(api.c_str());
      throw;
    }
    if (!MoveFileExW(api.c_str(), ApiPath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      DWORD error = GetLastError();
      DeleteFileW(api.c_str());
      Fail("Replace file", path, error);
    }
  }

  void Append(const std::string& path, const std::string& text) override {
    // The entry itself, never what a link or junction at path points to.
    Handle file(CreateFileW(ApiPath(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) FailLast("Open file", path);
    // Only a plain file on disk, named once: a second name for another file (a hard link
    // planted in a folder others can write) is not written to.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) FailLast("Inspect file", path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      throw ProgramFailure("Open file", {path}, SystemError::kAccessDenied,
                           "it is a link, which is never written through");
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      throw ProgramFailure("Open file", {path}, SystemError::kAccessDenied,
                           "it is not a plain file");
    if (info.nNumberOfLinks > 1)
      throw ProgramFailure("Open file", {path}, SystemError::kAccessDenied,
                           "it has " + std::to_string(info.nNumberOfLinks) + " names (hard links)");
    WriteAll(file.get(), text, path);
    if (!file.Close()) FailLast("Close file", path);
  }

 private:
  static void WriteAll(HANDLE file, const std::string& content, const std::string& path) {
    WriteBytes(file, content.data(), content.size(), path);
  }
};

}  // namespace

FileSystem& RealFileSystem() {
  static Win32FileSystem file_system;
  return file_system;
}
