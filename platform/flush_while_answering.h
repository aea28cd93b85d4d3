#pragma once

#include <functional>

// Runs flush, which can take as long as the disk needs for everything a file or folder has
// waiting (and its cache flush), on a thread made for it alone, and runs between_chunks every
// 20 ms until it is done, so that the window goes on answering. Returns what flush returned:
// 0 once it succeeded, else the OS's error number. Without between_chunks, or where no thread can
// be had, flush runs on the caller's thread. When between_chunks throws, the flush is waited for
// before the exception goes on, so whatever it flushes may be closed after it.
int FlushWhileAnswering(const std::function<int()>& flush,
                        const std::function<void()>& between_chunks);
