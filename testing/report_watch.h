#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

#include "fake_clock.h"

// Measures, on a fake clock, the longest time slept without a progress report: code that
// pauses between tries reports through Report() and sleeps on the clock, and a run asked to
// stop sees it only at a report.
class ReportWatch {
 public:
  explicit ReportWatch(const FakeClock& clock) : clock_(clock), last_(clock.Slept()) {}

  std::function<void(std::uint64_t, std::uint64_t)> Report() {
    return [this](std::uint64_t, std::uint64_t) {
      longest_ = LongestWait();
      last_ = clock_.Slept();
      ++reports_;
    };
  }

  // The longest stretch of sleep between two reports, or before the first or after the last.
  std::chrono::milliseconds LongestWait() const {
    return std::max(longest_, clock_.Slept() - last_);
  }
  int reports() const { return reports_; }

 private:
  const FakeClock& clock_;
  std::chrono::milliseconds last_;
  std::chrono::milliseconds longest_{0};
  int reports_ = 0;
};
