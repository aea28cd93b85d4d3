#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

#include "fake_clock.h"

// Measures, on a fake clock, the longest time slept without the window being answered: code
// that pauses between tries answers it through Answer() and sleeps on the clock.
class AnswerWatch {
 public:
  explicit AnswerWatch(const FakeClock& clock) : clock_(clock), last_(clock.Slept()) {}

  std::function<void()> Answer() {
    return [this] {
      longest_ = LongestWait();
      last_ = clock_.Slept();
      ++answers_;
    };
  }

  // The longest stretch of sleep between two answers, or before the first or after the last.
  std::chrono::milliseconds LongestWait() const {
    return std::max(longest_, clock_.Slept() - last_);
  }
  int answers() const { return answers_; }

 private:
  const FakeClock& clock_;
  std::chrono::milliseconds last_;
  std::chrono::milliseconds longest_{0};
  int answers_ = 0;
};
