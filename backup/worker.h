#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Thrown by a job that saw Worker::StopRequested, to end early; what it made on its way is
// removed as it unwinds.
struct JobStopped {};

// One thread that runs jobs one at a time, in the order they were posted. The thread waits on
// a condition while there is nothing to do. A job that never returns (a drive that hangs)
// holds up the jobs after it, never the thread that posts them.
class Worker {
 public:
  using Job = std::function<void()>;

  Worker();
  // Drops the jobs not started and waits for the one in hand, which should look at
  // StopRequested. The program itself ends through Stop, without this wait.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // From any thread. A job that throws JobStopped ends there; anything else it throws ends
  // the program, as on any other thread.
  void Post(Job job);

  // Asks the job in hand to end early, drops the jobs not started and waits until the thread
  // is idle, for at most at_most. Whether it is idle.
  bool Stop(std::chrono::milliseconds at_most);
  // Whether Stop was called: long jobs look between their steps.
  bool StopRequested() const { return stop_requested_.load(); }

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool ending_ = false;
  std::atomic<bool> stop_requested_{false};
  std::thread thread_;  // last: starts once the members it uses exist
};
