// One-shot timers on detached threads: they never keep the process alive, and a cancelled
// timer never runs its work.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace timer_detail {
class ManualTimers;
}

class OneShotTimer {
 public:
  OneShotTimer() = default;
  // Starts a timer that runs `work` on its own thread after `delay` unless cancelled first.
  static OneShotTimer start(std::chrono::milliseconds delay, std::function<void()> work);

  // Stops the timer if it has not fired yet. Safe to call any number of times, from any thread.
  void cancel() const;
  // True once the work has started (or finished).
  bool fired() const;
  bool valid() const { return state_ != nullptr; }

 private:
  struct State;
  // Marks the timer fired unless it was cancelled or has fired; true when its work may run.
  bool claim() const;
  bool cancelled() const;
  std::shared_ptr<State> state_;

  friend class timer_detail::ManualTimers;
};

namespace timer_detail {

// Time under a test's control. While one exists, OneShotTimer::start starts no thread: the timer
// waits here until the test fires it, and its work runs on the test's thread. One at a time.
class ManualTimers {
 public:
  ManualTimers();
  // Timers still waiting are dropped and never run.
  ~ManualTimers();
  ManualTimers(const ManualTimers&) = delete;
  ManualTimers& operator=(const ManualTimers&) = delete;

  // The delays of the timers waiting (neither fired nor cancelled), in the order started.
  std::vector<std::chrono::milliseconds> waiting() const;
  // Fires the timers waiting now, shortest delay first (ties in the order started); timers that
  // their work starts wait for the next call. Returns how many ran their work.
  std::size_t fire_all();

 private:
  struct Entry {
    std::chrono::milliseconds delay;
    OneShotTimer timer;
    std::function<void()> work;
  };
  static bool take(std::chrono::milliseconds delay, const OneShotTimer& timer,
                   std::function<void()>& work);
  std::vector<Entry> entries_;

  friend class ::OneShotTimer;
};

}  // namespace timer_detail
