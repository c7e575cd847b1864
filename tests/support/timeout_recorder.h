// Records the time-out of every request handed to the HTTP transport while it lives.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "support/http.h"

namespace test_support {

class TimeoutRecorder {
 public:
  TimeoutRecorder() {
    http::detail::observe_requests([this](const http::Request& request, const http::Headers&) {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = std::chrono::duration_cast<std::chrono::seconds>(request.timeout).count();
    });
  }
  ~TimeoutRecorder() { http::detail::observe_requests(nullptr); }
  TimeoutRecorder(const TimeoutRecorder&) = delete;
  TimeoutRecorder& operator=(const TimeoutRecorder&) = delete;

  // Whole seconds of the last request's time-out; -1 before any request.
  std::int64_t last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  std::int64_t last_ = -1;
};

}  // namespace test_support
