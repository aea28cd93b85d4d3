#include "platform/flush_while_answering.h"

#include <chrono>
#include <future>
#include <system_error>

int FlushWhileAnswering(const std::function<int()>& flush,
                        const std::function<void()>& between_chunks) {
  // A thread of its own rather than the C library's asynchronous I/O: that keeps its threads
  // between requests, and in a process forked meanwhile queues a request for a thread that is
  // not there, which never ends.
  if (!between_chunks) return flush();
  std::future<int> flushed;
  try {
    flushed = std::async(std::launch::async, flush);
  } catch (const std::system_error&) {
    return flush();
  }
  // The future waits for the flush when it is destroyed, also while an exception unwinds.
  while (flushed.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    between_chunks();
  return flushed.get();
}
