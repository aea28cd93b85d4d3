#include "platform/instance_lock.h"
#include "platform/win32_text.h"

#include <cstdio>

namespace {

constexpr DWORD kMaxNoteBytes = 4096;

Failure LockFailure(const char* operation, const std::string& path, DWORD error) {
  return OsFailure(operation, {path}, static_cast<long>(error));
}

// The lock covers one byte far past the note: Windows locks are mandatory, and the byte range
// of a lock cannot be read by others.
OVERLAPPED LockedByte() {
  OVERLAPPED at{};
  at.OffsetHigh = 0x40000000;  // byte 2^62
  return at;
}

}  // namespace

struct InstanceLock::File {
  explicit File(HANDLE handle) : handle(handle) {}
  ~File() { CloseHandle(handle); }
  HANDLE handle;
};

InstanceLock::InstanceLock(const std::string& path) {
  const std::wstring api = ApiPath(path);
  auto open = [&](DWORD access) {
    // Shared in every way, so that readers of the note and the lock's next holder can open it.
    return CreateFileW(api.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
  };
  HANDLE handle = open(GENERIC_READ | GENERIC_WRITE);
  // Another user's file, or a write-protected medium that has one: a lock needs no write access.
  if (handle == INVALID_HANDLE_VALUE &&
      (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_WRITE_PROTECT))
    handle = open(GENERIC_READ);
  if (handle == INVALID_HANDLE_VALUE) {
    failure_ = LockFailure("Open file", path, GetLastError());
    return;
  }
  file_ = std::make_unique<File>(handle);

  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    failure_ = LockFailure("Inspect file", path, GetLastError());
    return;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    failure_ = LockFailure("Open file", path, ERROR_BAD_FILE_TYPE);
    return;
  }
  char identity[40];
  std::snprintf(identity, sizeof identity, "%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
                info.nFileIndexHigh, info.nFileIndexLow);
  identity_ = identity;

  OVERLAPPED at = LockedByte();
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    state_ = State::kTaken;
  } else if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) {
    state_ = State::kHeldByOther;
  } else {
    failure_ = LockFailure("Lock file", path, GetLastError());
  }
}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::WriteNote(const std::string& note) {
  if (state_ != State::kTaken || note.size() > kMaxNoteBytes) return false;
  // Written before the old text is cut, so that a reader never finds the file empty between.
  OVERLAPPED at{};
  DWORD written = 0;
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(note.size());
  return WriteFile(file_->handle, note.data(), static_cast<DWORD>(note.size()), &written, &at) &&
         written == note.size() && SetFilePointerEx(file_->handle, end, nullptr, FILE_BEGIN) &&
         SetEndOfFile(file_->handle);
}

std::string InstanceLock::ReadNote() const {
  if (!file_ || identity_.empty()) return "";
  std::string note(kMaxNoteBytes, '\0');
  OVERLAPPED at{};
  DWORD read = 0;
  if (!ReadFile(file_->handle, note.data(), kMaxNoteBytes, &read, &at)) read = 0;
  note.resize(read);
  return note;
}

InstanceLock::Holder InstanceLock::FindHolder() const {
  // Windows tells no one who holds a byte-range lock.
  return {};
}

bool InstanceLock::PeerIsThisUser(std::intptr_t) {
  return false;
}
