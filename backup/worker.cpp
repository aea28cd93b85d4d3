/*
 * One mutex and one condition carry both directions: Post wakes the loop, and the loop wakes Stop
 * when a job ends.
 */
#include "backup/worker.h"

Worker::Worker() : thread_([this] { Loop(); }) {}

Worker::~Worker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
    jobs_.clear();
  }
  stop_requested_ = true;
  changed_.notify_all();
  thread_.join();
}

void Worker::Post(Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stop_requested_ is never reset, so after Stop every later job is silently dropped.
    if (ending_ || stop_requested_) return;
    jobs_.push_back(std::move(job));
  }
  // Stop may be waiting on the same condition, so notify_one could wake it instead of the loop.
  changed_.notify_all();
}

bool Worker::Stop(std::chrono::milliseconds at_most) {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_requested_ = true;
  jobs_.clear();
  return changed_.wait_for(lock, at_most, [this] { return !busy_; });
}

void Worker::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
    if (ending_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Set under the lock that took the job, so Stop cannot see an idle thread in between.
    busy_ = true;
    lock.unlock();
    try {
      job();
    } catch (const JobStopped&) {
    }
    job = nullptr;  // what it holds goes now, not at the next job
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}
