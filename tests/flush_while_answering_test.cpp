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
    std::atomic<bool> done{false};
    int answered = 0;
    EXPECT_EQ(FlushWhileAnswering(SlowFlush(done, error), [&] { ++answered; }), error);
    EXPECT_TRUE(done);
    // Every 20 ms over 150 ms; fewer would mean the window waited for the flush.
    EXPECT_GE(answered, 3) << "error " << error;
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
