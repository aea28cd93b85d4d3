#pragma once

#include "platform/win32_text.h"

#include <memory>
#include <string>

#include "platform/instance_lock.h"

// One running program per settings folder. The first start locks a file in the folder of its
// settings (see ProgramFiles), so every later start that would use those settings meets the
// lock, whatever its environment says and however the folder is spelled. A start that finds
// the lock's window in its own session ends; one that finds none (another user's or another
// session's program holds the lock) runs beside it. The first marks its window with a name made of
// the lock file's identity; a later start of the same session brings the marked window to the
// front. A killed program's lock ends with its handles.
class SingleInstance {
 public:
  explicit SingleInstance(const std::string& settings_folder);
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // False when another start with these settings holds the lock. True for the first start,
  // and when no lock can be had at all: better two schedulers than none.
  bool TakeFirst();
  const std::string& lock_path() const { return lock_path_; }
  // Marks the window that later starts bring to the front.
  void MarkWindow(HWND window) const;
  // Restores, raises and activates the window of the start that holds the lock; false when
  // no marked window appeared in time (another session's program has none here).
  bool ShowRunning() const;

 private:
  std::string lock_path_;
  // Held until the process ends.
  std::unique_ptr<InstanceLock> lock_;
  std::wstring key_;
};
