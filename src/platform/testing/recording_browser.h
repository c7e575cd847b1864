// A default browser that records the addresses it is given, and can run a reaction to each
// (for example a test that performs the sign-in callback).
#pragma once

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/browser.h"

namespace platform::testing {

class RecordingBrowser : public Browser {
 public:
  bool open(const std::string& url) override {
    std::function<void(const std::string&)> reaction;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (fail_) {
        refused_.push_back(url);
        throw std::runtime_error("no browser handler for " + url);
      }
      opened_.push_back(url);
      reaction = reaction_;
    }
    if (reaction) reaction(url);
    return true;
  }
  void fail_opening() {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_ = true;
  }
  void on_open(std::function<void(const std::string&)> reaction) {
    std::lock_guard<std::mutex> lock(mutex_);
    reaction_ = std::move(reaction);
  }
  std::vector<std::string> opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }
  // The addresses it was given while failing.
  std::vector<std::string> refused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
  }

 private:
  mutable std::mutex mutex_;
  bool fail_ = false;
  std::vector<std::string> opened_;
  std::vector<std::string> refused_;
  std::function<void(const std::string&)> reaction_;
};

}  // namespace platform::testing
