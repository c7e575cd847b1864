/*
 * Runs a piece of work once after a delay, either on a detached thread or, while a ManualTimers
 * exists, when fire_all is called. Copies of a timer share one State, and claim() settles under
 * its mutex whether the work may run, so firing and cancelling cannot both win. A second mutex
 * guards the registration and the list of manual timers; where both are held, it is taken first.
 */
#include "support/timer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

// Shared by the handles and the waiting thread, so it lives until the last of them is gone. The
// mutex guards both flags.
struct OneShotTimer::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool cancelled = false;
  bool fired = false;
};

namespace timer_detail {

namespace {

// Immortal: a detached thread may start a timer while a test's ManualTimers goes away.
struct Manual {
  std::mutex mutex;
  ManualTimers* active = nullptr;
};
Manual& manual() {
  static auto* state = new Manual();
  return *state;
}

}  // namespace

ManualTimers::ManualTimers() {
  std::lock_guard<std::mutex> lock(manual().mutex);
  if (manual().active != nullptr) throw std::logic_error("one ManualTimers at a time");
  manual().active = this;
}

ManualTimers::~ManualTimers() {
  std::lock_guard<std::mutex> lock(manual().mutex);
  manual().active = nullptr;
  // Cancelling marks the State itself, so handles kept elsewhere can no longer claim their work.
  for (const auto& entry : entries_) entry.timer.cancel();
}

// Moves `work` out only when it returns true. On false it is untouched, and start() can still hand
// it to a thread.
bool ManualTimers::take(std::chrono::milliseconds delay, const OneShotTimer& timer,
                        std::function<void()>& work) {
  std::lock_guard<std::mutex> lock(manual().mutex);
  if (manual().active == nullptr) return false;
  manual().active->entries_.push_back({delay, timer, std::move(work)});
  return true;
}

std::vector<std::chrono::milliseconds> ManualTimers::waiting() const {
  std::lock_guard<std::mutex> lock(manual().mutex);
  std::vector<std::chrono::milliseconds> delays;
  for (const auto& entry : entries_) {
    if (!entry.timer.cancelled() && !entry.timer.fired()) delays.push_back(entry.delay);
  }
  return delays;
}

std::size_t ManualTimers::fire_all() {
  std::vector<Entry> due;
  {
    std::lock_guard<std::mutex> lock(manual().mutex);
    // Work may start new timers, which take() adds to the emptied list. It has to run without this
    // lock, because take() locks the same mutex.
    due.swap(entries_);
  }
  // Delays of 50, 10 and 10 ms run as second, third, first.
  std::stable_sort(due.begin(), due.end(),
                   [](const Entry& a, const Entry& b) { return a.delay < b.delay; });
  std::size_t ran = 0;
  for (auto& entry : due) {
    // Tested just before each run, so work that cancels a later timer of the same round still
    // stops it.
    if (!entry.timer.claim()) continue;
    entry.work();
    ++ran;
  }
  return ran;
}

}  // namespace timer_detail

OneShotTimer OneShotTimer::start(std::chrono::milliseconds delay, std::function<void()> work) {
  OneShotTimer timer;
  timer.state_ = std::make_shared<State>();
  if (timer_detail::ManualTimers::take(delay, timer, work)) return timer;
  std::thread([timer, delay, work = std::move(work)] {
    {
      std::unique_lock<std::mutex> lock(timer.state_->mutex);
      const auto deadline = std::chrono::steady_clock::now() + delay;
      // The predicate ignores spurious wake-ups and ends the wait at once if cancel() came before
      // the thread got here.
      timer.state_->wake.wait_until(lock, deadline, [&] { return timer.state_->cancelled; });
    }
    // The block above has released the mutex, which claim() locks again; the work itself runs with
    // no lock held.
    if (timer.claim()) work();
  }).detach();
  return timer;
}

// Needs a timer made by start(): unlike its neighbours it does not test for a missing state.
bool OneShotTimer::claim() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->cancelled || state_->fired) return false;
  state_->fired = true;
  return true;
}

bool OneShotTimer::cancelled() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->cancelled;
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
