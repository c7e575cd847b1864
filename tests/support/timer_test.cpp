/*
 * Checks one-shot timers in both of their modes. Normally each waits on a thread of its own; while
 * a ManualTimers object lives, started timers only queue up until the test fires them, so their
 * order can be checked without waiting for real delays.
 */
#include "support/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "support/wait_for.h"

namespace {

using std::chrono::milliseconds;

TEST(OneShotTimer, ACancelledTimerNeverRunsAndAnotherRunsOnItsOwnThread) {
  std::atomic<bool> ran{false};
  // The work holds a copy of this token. Once the test drops its own copy, the weak pointer
  // expires exactly when the work itself is destroyed.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> work_alive = token;
  const auto cancelled = OneShotTimer::start(std::chrono::hours(1), [&ran, token] { ran = true; });
  token.reset();
  // The delay is an hour and the wait gives up after a minute, so success means that the cancel
  // ended the timer and not its time.
  cancelled.cancel();
  // The cancel wakes the timer's thread, which lets go of the work and ends without running it.
  ASSERT_TRUE(test_wait::wait_for([&] { return work_alive.expired(); }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(cancelled.fired());

  std::promise<std::thread::id> ran_on;
  const auto timer = OneShotTimer::start(
      milliseconds(0), [&ran_on] { ran_on.set_value(std::this_thread::get_id()); });
  auto thread = ran_on.get_future();
  EXPECT_NE(thread.get(), std::this_thread::get_id());
  // Asked as soon as the work has set the promise, perhaps before the work has returned, so
  // fired() has to turn true before the work runs.
  EXPECT_TRUE(timer.fired());
  timer.cancel();  // after it fired: changes nothing
  EXPECT_TRUE(timer.fired());
}

TEST(ManualTimers, FireWhenTheTestSaysShortestDelayFirstAndNeverWhenCancelled) {
  std::vector<std::string> order;
  {
    timer_detail::ManualTimers timers;
    // The returned handle is thrown away and "late" still runs below: dropping a handle does not
    // cancel its timer.
    OneShotTimer::start(milliseconds(550), [&] { order.push_back("late"); });
    const auto dropped =
        OneShotTimer::start(milliseconds(100), [&] { order.push_back("dropped"); });
    OneShotTimer::start(milliseconds(200), [&] {
      order.push_back("early");
      OneShotTimer::start(milliseconds(0), [&] { order.push_back("started by a timer"); });
    });
    dropped.cancel();
    // The waiting timers are listed in the order they were started, 550 before 200, although they
    // fire by delay, 200 before 550. The cancelled one is no longer listed.
    EXPECT_EQ(timers.waiting(), (std::vector<milliseconds>{milliseconds(550), milliseconds(200)}));
    EXPECT_TRUE(order.empty()) << "nothing runs until the test fires it";
    // The timer started by "early" has no delay, yet it does not join the round in progress. The
    // count is 2 and that timer is left waiting.
    EXPECT_EQ(timers.fire_all(), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(timers.waiting(), std::vector<milliseconds>{milliseconds(0)});
    OneShotTimer::start(milliseconds(0), [&] { order.push_back("never fired"); });
  }
  // Gone with the ManualTimers: what still waited never runs, and timers are real again.
  std::promise<void> real;
  OneShotTimer::start(milliseconds(0), [&real] { real.set_value(); });
  // Blocks until the work has run, which needs a real timer since nothing is left here to fire it
  // by hand.
  real.get_future().get();
  EXPECT_EQ(order, (std::vector<std::string>{"early", "late"}));
}

}  // namespace
