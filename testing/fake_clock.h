#pragma once

#include "platform/clock.h"

// A clock that tests set and move by hand.
class FakeClock : public Clock {
 public:
  explicit FakeClock(LocalTime now = {}) : now_(now) {}
  LocalTime Now() override { return now_; }
  void Set(LocalTime now) { now_ = now; }

 private:
  LocalTime now_;
};
