#include "platform/flush_while_answering.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// A flush that takes about this long and then returns error.
auto SlowFlush(std::atomic<bool>& done, int error) {
  return [&done, error] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    done = true;
    return error;
  };
}

}  // namespace

TEST(FlushWhileAnsweringTest, TheWindowAnswersWhileASlowFlushRunsAndItsResultComesBack) {
  for (int error : {0, 5}) {
    // The flush ends only once the window has answered three times while it ran, so the test
    // does not depend on how fast a loaded machine schedules either thread. A flush that kept
    // the window waiting would end by its guard instead, many seconds later.
    std::atomic<int> answered{0};
    std::atomic<bool> answered_during_flush{false};
    auto flush = [&] {
      const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (answered < 3 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      answered_during_flush = answered >= 3;
      return error;
    };
    EXPECT_EQ(FlushWhileAnswering(flush, [&] { ++answered; }), error);
    EXPECT_TRUE(answered_during_flush) << "error " << error << ": answered " << answered;
  }
}

TEST(FlushWhileAnsweringTest, WithoutAWindowTheFlushRunsOnTheCallersThread) {
  std::thread::id ran_on;
  EXPECT_EQ(FlushWhileAnswering(
                [&] {
                  ran_on = std::this_thread::get_id();
                  return 0;
                },
                {}),
            0);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(FlushWhileAnsweringTest, AnEndWhileFlushingWaitsForTheFlush) {
  // The program ending during the flush unwinds through it; whatever is flushed may be closed
  // only once the flush is done.
  std::atomic<bool> done{false};
  bool done_when_caught = false;
  try {
    FlushWhileAnswering(SlowFlush(done, 0), [] { throw std::runtime_error("ended"); });
  } catch (const std::runtime_error&) {
    done_when_caught = done;
  }
  EXPECT_TRUE(done_when_caught);
}
