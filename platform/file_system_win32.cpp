#include <windows.h>

#include <exception>

#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/win32_text.h"

namespace {

[[noreturn]] void Fail(const char* operation, const std::string& path, DWORD error) {
  throw Failure(operation, static_cast<long>(error),
                std::string(operation) + " \"" + path + "\": " + SystemErrorText(error));
}

[[noreturn]] void FailLast(const char* operation, const std::string& path) {
  Fail(operation, path, GetLastError());
}

// For what the OS would happily open but the program must not read: folders, pipes, devices.
[[noreturn]] void FailNotAFile(const char* operation, const std::string& path, const char* what) {
  throw Failure(operation, ERROR_BAD_FILE_TYPE,
                std::string(operation) + " \"" + path + "\": " + what + ", not a file on disk");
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

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH;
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
  // FILETIME counts 100 ns since 1601.
  return FileInfo{size, static_cast<std::int64_t>(written.QuadPart) * 100};
}

void ClearAttributes(const std::wstring& api, DWORD attributes) {
  DWORD cleared = attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  if (cleared == 0) cleared = FILE_ATTRIBUTE_NORMAL;
  if (cleared != attributes) SetFileAttributesW(api.c_str(), cleared);
}

void FlushFile(const std::string& path) {
  Handle file(CreateFileW(ApiPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) FailLast("Flush file", path);
  if (!FlushFileBuffers(file.get())) FailLast("Flush file", path);
}

struct CopyProgress {
  const std::function<void()>* between_chunks;
  ULONGLONG chunk_bytes;
  ULONGLONG next_pause;
  std::exception_ptr raised;
};

DWORD CALLBACK OnCopyProgress(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER,
                              LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE, LPVOID data) {
  auto* progress = static_cast<CopyProgress*>(data);
  if (static_cast<ULONGLONG>(transferred.QuadPart) < progress->next_pause) return PROGRESS_CONTINUE;
  progress->next_pause = static_cast<ULONGLONG>(transferred.QuadPart) + progress->chunk_bytes;
  // An exception must not unwind through the system's copy: keep it and cancel the copy.
  try {
    (*progress->between_chunks)();
  } catch (...) {
    progress->raised = std::current_exception();
    return PROGRESS_CANCEL;
  }
  return PROGRESS_CONTINUE;
}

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

  FileInfo Inspect(const std::string& path) override {
    Handle file = OpenRegularFile(path, FILE_READ_ATTRIBUTES);
    return InfoOf(file.get(), path);
  }

  std::uint64_t CopyData(const std::string& source, const std::string& destination,
                         std::uint64_t chunk_bytes,
                         const std::function<void()>& between_chunks) override {
    { Handle check = OpenRegularFile(source, FILE_READ_ATTRIBUTES); }
    CopyProgress progress{&between_chunks, chunk_bytes, chunk_bytes, nullptr};
    BOOL cancel = FALSE;
    std::wstring to = ApiPath(destination);
    BOOL ok =
        CopyFileExW(ApiPath(source).c_str(), to.c_str(), OnCopyProgress, &progress, &cancel, 0);
    DWORD error = GetLastError();
    if (progress.raised) {
      std::rethrow_exception(progress.raised);
    }
    if (!ok) Fail("Copy file", source + "\" to \"" + destination, error);
    // The copy keeps the source's attributes; a read-only copy could not be flushed or
    // replaced later.
    DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) ClearAttributes(to, attributes);
    FlushFile(destination);
    Handle copy = OpenRegularFile(destination, FILE_READ_ATTRIBUTES);
    return InfoOf(copy.get(), destination).size;
  }

  void Rename(const std::string& from, const std::string& to) override {
    if (!MoveFileExW(ApiPath(from).c_str(), ApiPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      FailLast("Rename file", from + "\" to \"" + to);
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

  void WriteFileAtomically(const std::string& path, const std::string& content) override {
    std::string temporary = path + ".tmp";
    std::wstring api = ApiPath(temporary);
    {
      Handle file(CreateFileW(api.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file.valid()) FailLast("Create file", temporary);
      try {
        WriteAll(file.get(), content, temporary);
        if (!FlushFileBuffers(file.get())) FailLast("Flush file", temporary);
        if (!file.Close()) FailLast("Close file", temporary);
      } catch (const Failure&) {
        DeleteFileW(api.c_str());
        throw;
      }
    }
    if (!MoveFileExW(api.c_str(), ApiPath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      DWORD error = GetLastError();
      DeleteFileW(api.c_str());
      Fail("Replace file", path, error);
    }
  }

  void Append(const std::string& path, const std::string& text) override {
    Handle file(CreateFileW(ApiPath(path).c_str(), FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) FailLast("Open file", path);
    WriteAll(file.get(), text, path);
    if (!file.Close()) FailLast("Close file", path);
  }

 private:
  static void WriteAll(HANDLE file, const std::string& content, const std::string& path) {
    size_t done = 0;
    while (done < content.size()) {
      DWORD n = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 20));
      if (!WriteFile(file, content.data() + done, want, &n, nullptr)) FailLast("Write file", path);
      done += n;
    }
  }
};

}  // namespace

FileSystem& RealFileSystem() {
  static Win32FileSystem file_system;
  return file_system;
}
