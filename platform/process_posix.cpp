/*
 * Asks POSIX for the process number, widened to the shared type.
 */
#include <unistd.h>

#include "platform/process.h"

unsigned long CurrentProcessId() {
  return static_cast<unsigned long>(::getpid());
}
