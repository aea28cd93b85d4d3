#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sha256.h"

// A SHA-256 computed on a thread of its own, so that hashing overlaps the reads and writes of
// the thread that feeds it. The feeder takes a buffer from a fixed pool, fills it and hands it
// over; the pieces are hashed in the order handed over, and each buffer goes back to the pool
// once hashed: memory stays at the pool's size however long the stream. The buffers are
// aligned for reads that bypass the system's cache.
class DigestThread {
 public:
  DigestThread(std::size_t buffer_bytes, std::size_t buffers);
  // Stops the thread, without finishing, if Finish was not called; never throws.
  ~DigestThread();
  DigestThread(const DigestThread&) = delete;
  DigestThread& operator=(const DigestThread&) = delete;

  std::size_t buffer_bytes() const { return buffer_bytes_; }
  // A free buffer of buffer_bytes(), once one is; nullptr once Stop was called. Raises what the
  // hashing raised.
  char* Take();
  // Hands over size bytes of a buffer that Take gave, to be hashed after all handed over before.
  void Hash(char* buffer, std::size_t size);
  // Adds size zero bytes after all handed over before, as a file's holes read.
  void HashZeros(std::uint64_t size);
  // Waits for everything handed over to be hashed and returns the digest (Sha256::HexDigest).
  // Raises what the hashing raised.
  std::string Finish();
  // Ends the thread without finishing: a Take waiting for a buffer returns nullptr. Safe from
  // any thread.
  void Stop();

 private:
  struct Piece {
    char* buffer;  // nullptr: zeros
    std::uint64_t size;
  };
  void Run();
  void RethrowFailure();  // with mutex_ held

  const std::size_t buffer_bytes_;
  struct AlignedDelete {
    void operator()(char* p) const;
  };
  std::vector<std::unique_ptr<char, AlignedDelete>> storage_;
  Sha256 digest_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<char*> free_;
  std::deque<Piece> queue_;
  bool finishing_ = false;
  bool stopped_ = false;
  bool done_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};
