/*
 * Holds a file open through a handle kept from construction to destruction.
 */
#include <windows.h>

#include "held_elsewhere.h"
#include "platform/win32_text.h"

HeldElsewhere::HeldElsewhere(const std::string& path) {
  // Without FILE_SHARE_DELETE, the file cannot be deleted or renamed while this handle is open.
  HANDLE file = CreateFileW(ApiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  handle_ = file;
  holding_ = true;
}

HeldElsewhere::~HeldElsewhere() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}
