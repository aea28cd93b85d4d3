/*
 * Asks Windows for the process number, a DWORD needing no cast.
 */
#include <windows.h>

#include "platform/process.h"

unsigned long CurrentProcessId() {
  return GetCurrentProcessId();
}
