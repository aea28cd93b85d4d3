#include <windows.h>

#include "platform/process.h"

unsigned long CurrentProcessId() {
  return GetCurrentProcessId();
}

void SleepFor(std::chrono::milliseconds duration) {
  if (duration.count() > 0) Sleep(static_cast<DWORD>(duration.count()));
}
