#include <errno.h>
#include <time.h>
#include <unistd.h>

#include "platform/process.h"

unsigned long CurrentProcessId() {
  return static_cast<unsigned long>(::getpid());
}

void SleepFor(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) return;
  struct timespec left = {static_cast<time_t>(duration.count() / 1000),
                          static_cast<long>(duration.count() % 1000) * 1000000};
  // A signal cuts the sleep short; sleep on for what is left.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
