// The ThreadSanitizer build's default options, linked into each of its executables. The first
// report ends the process with exit code 66, so that a test whose process races fails.
// TSAN_OPTIONS in the environment adds to these and overrides them.
//
// Qt, glib, libxcb, D-Bus and libstdc++ are not built with the sanitizer: it sees none of their
// own memory accesses, only the calls they make into the C library (malloc, free, memcpy,
// write), and none of the lock-free handovers between their threads. Those calls would be
// reported as races between threads that the libraries keep apart themselves, so they are left
// out (ignore_noninstrumented_modules); their locks and thread starts are still followed, and
// so is every access of this program's own code. What remains is in the suppressions file.
//
#include <unistd.h>

#define VRK_TSAN_OPTIONS \
  "halt_on_error=1:exitcode=66:second_deadlock_stack=1:ignore_noninstrumented_modules=1"

// The sanitizer's runtime calls this while it starts, before it can follow instrumented code.
extern "C" __attribute__((no_sanitize("thread"), visibility("default"), used)) const char*
__tsan_default_options() {
  // A program the tests start as another user may not read the checkout (root's home, mode
  // 0700), and the runtime refuses to start without a suppressions file it was given.
  if (::access(VRK_TSAN_SUPPRESSIONS, R_OK) != 0) return VRK_TSAN_OPTIONS;
  return VRK_TSAN_OPTIONS ":suppressions=\"" VRK_TSAN_SUPPRESSIONS "\"";
}
