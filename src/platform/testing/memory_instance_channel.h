// A session lock for tests: this process always gets a free lock; tests may make another
// process's panel hold it, answer requests (or not yet), and end.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/instance_channel.h"

namespace platform::testing {

class MemoryInstanceChannel : public InstanceChannel {
 public:
  // Another panel holds the lock: the n-th request (from 1) gets `answer(n)`; after `ends_after`
  // requests it ends and frees the lock (0: never).
  void other_primary(std::function<bool(int request)> answer, int ends_after = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    other_holds_ = true;
    answer_ = std::move(answer);
    ends_after_ = ends_after;
  }
  int requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<std::string> locked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return locked_;
  }
  // The handler this process serves with; empty when it serves none.
  std::function<bool()> served() {
    std::lock_guard<std::mutex> lock(mutex_);
    return served_;
  }

  bool try_lock(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (other_holds_) return false;
    locked_.push_back(name);
    return true;
  }
  void serve(std::function<bool()> bring_forward) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!locked_.empty()) served_ = std::move(bring_forward);
  }
  bool ask_primary(const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!other_holds_) return false;
    ++requests_;
    const bool done = answer_ && answer_(requests_);
    if (ends_after_ > 0 && requests_ >= ends_after_) other_holds_ = false;
    return done;
  }

 private:
  std::mutex mutex_;
  bool other_holds_ = false;
  std::function<bool(int)> answer_;
  int ends_after_ = 0;
  int requests_ = 0;
  std::vector<std::string> locked_;
  std::function<bool()> served_;
};

}  // namespace platform::testing
