// Processes for simulated Windows: records every start with its arguments and flags, and answers
// waited runs with scripted exit codes, time-outs or start failures.
#pragma once

#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace platform::testing {

struct ProcessStart {
  std::vector<std::string> argv;
  ProcessOptions options;
  bool detached;
  std::chrono::milliseconds limit{0};
};

class RecordingProcesses : public Processes {
 public:
  // The next waited run answers with this result (in order; default exit code 0).
  void script_result(ProcessResult result) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripted_.push_back(std::move(result));
  }
  void fail_starts(std::string reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = std::move(reason);
  }
  std::vector<ProcessStart> starts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
  }

  void start_detached(const std::vector<std::string>& argv,
                      const ProcessOptions& options) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_.empty()) throw std::runtime_error(failure_);
    starts_.push_back({argv, options, true, {}});
  }

  ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                    const ProcessOptions& options) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_.empty()) throw std::runtime_error(failure_);
    starts_.push_back({argv, options, false, limit});
    if (scripted_.empty()) return ProcessResult{0, false, ""};
    ProcessResult result = scripted_.front();
    scripted_.pop_front();
    return result;
  }

 private:
  mutable std::mutex mutex_;
  std::string failure_;
  std::deque<ProcessResult> scripted_;
  std::vector<ProcessStart> starts_;
};

}  // namespace platform::testing
