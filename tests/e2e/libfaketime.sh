# Sourced by the tests that set the program's clock: `libfaketime` is libfaketime's library,
# preloaded into the program, or empty when it is not installed (package libfaketime). The
# `faketime` wrapper is not used: killed, it leaves its semaphore in /dev/shm, and a later
# wrapper that is given the same process id then refuses to start ("sem_open: File exists").
libfaketime=$(find /usr/lib /usr/local/lib -name libfaketime.so.1 2>/dev/null | head -1)
