#include "support/timer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

struct OneShotTimer::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool cancelled = false;
  bool fired = false;
};

OneShotTimer OneShotTimer::start(std::chrono::milliseconds delay, std::function<void()> work) {
  OneShotTimer timer;
  timer.state_ = std::make_shared<State>();
  std::thread([state = timer.state_, delay, work = std::move(work)] {
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      const auto deadline = std::chrono::steady_clock::now() + delay;
      state->wake.wait_until(lock, deadline, [&] { return state->cancelled; });
      if (state->cancelled) return;
      state->fired = true;
    }
    work();
  }).detach();
  return timer;
}

void OneShotTimer::cancel() const {
  if (!state_) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->cancelled = true;
  state_->wake.notify_all();
}

bool OneShotTimer::fired() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->fired;
}
