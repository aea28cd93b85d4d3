#pragma once

#include <chrono>

#include "platform/clock.h"

// A clock that tests set and move by hand. A sleep returns at once and moves the clock on by
// the time slept, so code that waits between tries runs in no time and its waits can be read.
class FakeClock : public Clock {
 public:
  explicit FakeClock(LocalTime now = {}) : now_(now) {}
  LocalTime Now() override { return now_; }
  void SleepFor(std::chrono::milliseconds duration) override {
    if (duration.count() <= 0) return;
    slept_ += duration;
    // The time of day has whole seconds: the part of a second left over waits for the next.
    fraction_ += duration;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(fraction_);
    fraction_ -= seconds;
    now_ = SecondsLater(now_, seconds.count());
  }
  void Set(LocalTime now) {
    now_ = now;
    fraction_ = {};
  }

  // All the time slept since the clock was made.
  std::chrono::milliseconds Slept() const { return slept_; }

 private:
  LocalTime now_;
  std::chrono::milliseconds fraction_{0};
  std::chrono::milliseconds slept_{0};
};
