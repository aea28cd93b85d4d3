#include "app/win32/single_instance.h"

#include "app/instance_key.h"
#include "app/win32/main_window.h"
#include "platform/path.h"

namespace {

// Hidden beside "settings.ini".
constexpr char kLockFileName[] = "VRK Auto Backup.lock";

// A start that finds the lock held waits this long for the first start's window: the first
// takes the lock a moment before it makes its window.
constexpr DWORD kWindowWaitMs = 5000;
constexpr DWORD kWindowPollMs = 100;

// The lock file's text: the name the holder marked its window with.
constexpr char kWindowNote[] = "window=";

std::wstring WindowNameIn(const std::string& note) {
  const std::string prefix = kWindowNote;
  size_t end = note.find('\n');
  if (note.rfind(prefix, 0) != 0 || end == std::string::npos) return L"";
  return ToWide(note.substr(prefix.size(), end - prefix.size()));
}

}  // namespace

SingleInstance::SingleInstance(const std::string& settings_folder)
    : lock_path_(JoinPath(settings_folder, kLockFileName)) {}

bool SingleInstance::TakeFirst() {
  lock_ = std::make_unique<InstanceLock>(lock_path_);
  // Every start that opened the same file has the same name for the window, by any path. The
  // holder also writes it into the file: Wine tells a volume's serial by the drive letter it
  // finds first, which a drive mapped since the holder started can change.
  if (!lock_->identity().empty()) key_ = ToWide(InstanceKey(lock_->identity()));
  if (lock_->state() == InstanceLock::State::kTaken && !key_.empty())
    lock_->WriteNote(kWindowNote + ToUtf8(key_) + "\n");
  return lock_->state() != InstanceLock::State::kHeldByOther;
}

void SingleInstance::MarkWindow(HWND window) const {
  if (key_.empty()) return;
  SetPropW(window, key_.c_str(), reinterpret_cast<HANDLE>(static_cast<INT_PTR>(1)));
}

bool SingleInstance::ShowRunning() const {
  if (!lock_) return false;
  for (DWORD waited = 0; waited < kWindowWaitMs; waited += kWindowPollMs) {
    // A holder that could not write the file has the name of the file's identity.
    std::wstring name = WindowNameIn(lock_->ReadNote());
    if (name.empty()) name = key_;
    // Each settings folder's window has the same class: the mark tells whose it is.
    HWND window = nullptr;
    while (!name.empty() && (window = FindWindowExW(nullptr, window, kWindowClassName, nullptr))) {
      if (!GetPropW(window, name.c_str())) continue;
      ShowWindow(window, SW_RESTORE);
      // An open folder picker stays in front of the window it belongs to.
      SetForegroundWindow(GetLastActivePopup(window));
      return true;
    }
    Sleep(kWindowPollMs);
  }
  return false;
}
