// One-shot timers on detached threads: they never keep the process alive, and a cancelled
// timer never runs its work.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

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
  std::shared_ptr<State> state_;
};
