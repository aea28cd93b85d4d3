// A second program for the Windows tests, which holds files the way other programs do:
//   vrk_file_holder open <file> <none|read|read-write> <events>
//     opens an existing file for reading and writing, letting others share what is named,
//     as a database's own program keeps its file open;
//   vrk_file_holder hold <file> <events>
//     creates the file and holds it as a running copy holds its temporary file;
//   vrk_file_holder sweep <folder> <events>
//     removes the abandoned temporary copies in folder, over and over, as the cleanup of
//     another copy of the program does.
// Once it holds the file (or has swept once) it sets the event "<events>-ready"; it lets go
// and ends when the event "<events>-stop" is set. Exit status 0, or 1 with the reason on
// stderr. For a script, which has no events to give:
//   vrk_file_holder open-until <file> <none|read|read-write> <stop file>
//     opens the file as open does, prints "holding" once it does, and lets go and ends once
//     the stop file exists.
#include <cstdio>
#include <memory>
#include <string>

#include "backup/mod_file_copy.h"
#include "platform/file_system.h"
#include "platform/win32_text.h"

namespace {

int Refuse(const std::string& why) {
  std::fprintf(stderr, "vrk_file_holder: %s\n", why.c_str());
  return 1;
}

bool ShareModeNamed(const std::wstring& name, DWORD* share) {
  if (name == L"none") {
    *share = 0;
  } else if (name == L"read") {
    *share = FILE_SHARE_READ;
  } else if (name == L"read-write") {
    *share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  } else {
    return false;
  }
  return true;
}

class Event {
 public:
  Event(const std::wstring& name, DWORD access)
      : handle_(OpenEventW(access, FALSE, name.c_str())) {}
  ~Event() {
    if (handle_) CloseHandle(handle_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return Refuse("usage: open <file> <share> <events> | hold <file> <events>");
  const std::wstring mode = argv[1];
  const std::string path = ToUtf8(argv[2]);
  if (mode == L"open-until" && argc == 5) {
    DWORD share = 0;
    if (!ShareModeNamed(argv[3], &share)) return Refuse("no share mode " + ToUtf8(argv[3]));
    HANDLE held = CreateFileW(ApiPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return Refuse(path + ": " + WindowsMessage(GetLastError()));
    std::printf("holding\n");
    std::fflush(stdout);
    const std::wstring stop_file = ApiPath(ToUtf8(argv[4]));
    while (GetFileAttributesW(stop_file.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(100);
    CloseHandle(held);
    return 0;
  }
  const std::wstring events = argv[argc - 1];
  Event ready(events + L"-ready", EVENT_MODIFY_STATE);
  Event stop(events + L"-stop", SYNCHRONIZE);
  if (!ready.get() || !stop.get()) return Refuse("no events named " + ToUtf8(events));

  HANDLE opened = INVALID_HANDLE_VALUE;
  std::unique_ptr<FileHold> hold;
  if (mode == L"open" && argc == 5) {
    DWORD share = 0;
    if (!ShareModeNamed(argv[3], &share)) return Refuse("no share mode " + ToUtf8(argv[3]));
    opened = CreateFileW(ApiPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return Refuse(path + ": " + WindowsMessage(GetLastError()));
  } else if (mode == L"hold" && argc == 4) {
    std::optional<Failure> failure =
        CatchFailure([&] { hold = RealFileSystem().CreateHeldFile(path); });
    if (failure) return Refuse(failure->description);
    if (!hold) return Refuse(path + " exists already");
  } else if (mode == L"sweep" && argc == 4) {
    for (bool first = true; WaitForSingleObject(stop.get(), 0) != WAIT_OBJECT_0; first = false) {
      if (auto failure = CatchFailure([&] { RemoveAbandonedCopies(path, RealFileSystem()); }))
        return Refuse(failure->description);
      if (first) SetEvent(ready.get());
    }
    return 0;
  } else {
    return Refuse("unknown command " + ToUtf8(mode));
  }
  SetEvent(ready.get());
  WaitForSingleObject(stop.get(), INFINITE);
  if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
  return 0;
}
