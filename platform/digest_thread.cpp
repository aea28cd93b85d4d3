/*
 * Buffers circle from free_ through Take to the feeder, through Hash into queue_, and back to
 * free_ once Run has hashed them. One mutex guards both lists and the flags. Feeder and worker
 * wait on the same condition variable for different conditions, so changes wake all waiters.
 */
#include "platform/digest_thread.h"

#include <new>

namespace {

// The largest block size a disk asks reads past the cache to be aligned to.
constexpr std::size_t kAlignment = 4096;

}  // namespace

// Memory from the aligned operator new must be freed with the same alignment.
void DigestThread::AlignedDelete::operator()(char* p) const {
  ::operator delete(p, std::align_val_t(kAlignment));
}

// The size is rounded up to whole blocks: 5000 becomes 8192, while 4096 stays.
DigestThread::DigestThread(std::size_t buffer_bytes, std::size_t buffers)
    : buffer_bytes_((buffer_bytes + kAlignment - 1) / kAlignment * kAlignment) {
  for (std::size_t i = 0; i < buffers; ++i) {
    storage_.emplace_back(
        static_cast<char*>(::operator new(buffer_bytes_, std::align_val_t(kAlignment))));
    free_.push_back(storage_.back().get());
  }
  thread_ = std::thread([this] { Run(); });
}

DigestThread::~DigestThread() {
  Stop();
  thread_.join();
}

void DigestThread::RethrowFailure() {
  if (failure_) std::rethrow_exception(failure_);
}

char* DigestThread::Take() {
  std::unique_lock lock(mutex_);
  // A failure ends the wait too, since the worker has then quit and returns no more buffers.
  changed_.wait(lock, [&] { return stopped_ || failure_ || !free_.empty(); });
  RethrowFailure();
  if (stopped_) return nullptr;
  char* buffer = free_.back();
  free_.pop_back();
  return buffer;
}

void DigestThread::Hash(char* buffer, std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({buffer, size});
  }
  changed_.notify_all();
}

void DigestThread::HashZeros(std::uint64_t size) {
  if (size == 0) return;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({nullptr, size});
  }
  changed_.notify_all();
}

std::string DigestThread::Finish() {
  std::unique_lock lock(mutex_);
  finishing_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return done_; });
  RethrowFailure();
  return digest_.HexDigest();
}

void DigestThread::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void DigestThread::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopped_ || finishing_ || !queue_.empty(); });
    // Stop drops what is still queued; Finish lets the queue drain first.
    if (stopped_ || (queue_.empty() && finishing_)) break;
    const Piece piece = queue_.front();
    queue_.pop_front();
    // Unlocked while hashing, so that the feeder can take and queue buffers meanwhile.
    lock.unlock();
    // Only this thread touches the digest until done_ is set.
    std::exception_ptr failure;
    try {
      if (piece.buffer) {
        digest_.Update(piece.buffer, static_cast<std::size_t>(piece.size));
      } else {
        digest_.UpdateZeros(piece.size);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (piece.buffer) free_.push_back(piece.buffer);
    if (failure) {
      failure_ = failure;
      break;
    }
    changed_.notify_all();
  }
  // Set on every way out of the loop, a failure included, or Finish would wait forever.
  done_ = true;
  lock.unlock();
  changed_.notify_all();
}
