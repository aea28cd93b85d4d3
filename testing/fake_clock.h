#pragma once

#include <chrono>
#include <mutex>

#include "platform/clock.h"

// A clock that tests set and move by hand. A sleep returns at once and moves the clock on by
// the time slept, so code that waits between tries runs in no time and its waits can be read.
class FakeClock : public Clock {
 public:
  explicit FakeClock(LocalTime now = {}) : now_(now) {}
  LocalTime Now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  void SleepFor(std::chrono::milliseconds duration) override {
    if (duration.count() <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    slept_ += duration;
    // The time of day has whole seconds: the part of a second left over waits for the next.
    fraction_ += duration;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(fraction_);
    fraction_ -= seconds;
    now_ = SecondsLater(now_, seconds.count());
  }
  void Set(LocalTime now) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = now;
    fraction_ = {};
  }

  // All the time slept since the clock was made.
  std::chrono::milliseconds Slept() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slept_;
  }

 private:
  // Set by a test's thread, read by a backup's.
  mutable std::mutex mutex_;
  LocalTime now_;
  std::chrono::milliseconds fraction_{0};
  std::chrono::milliseconds slept_{0};
};
