#pragma once

// windows.h without its Yield macro, before any header that names the form's yield.
#include "platform/win32_text.h"

#include <string>

// One running program per program folder in each logon session. The first start creates a
// mutex named after its folder and marks its window with the same name; a later start from
// that folder finds the mutex, brings the marked window to the front and ends. The mutex
// lives as long as the process that made it, so a killed program leaves nothing behind.
class SingleInstance {
 public:
  explicit SingleInstance(const std::string& program_folder);
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // False when another start from this folder holds the mutex. True for the first start, and
  // when no mutex can be made at all: better two schedulers than none.
  bool TakeFirst();
  // Marks the window that later starts bring to the front.
  void MarkWindow(HWND window) const;
  // Restores, raises and activates the window of the start that holds the mutex; false when
  // no marked window appeared in time.
  bool ShowRunning() const;

 private:
  std::wstring key_;
  // Held, never closed, until the process ends.
  HANDLE mutex_ = nullptr;
};
