// MCI for simulated Windows: records every command text in order and answers with scripted
// results (0 unless a command starting with a scripted prefix is due to fail).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/mci.h"

namespace platform::testing {

class RecordingMci : public Mci {
 public:
  // Every command that starts with `prefix` answers `result` (the latest scripted prefix wins).
  void script_result(std::string prefix, std::uint32_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripted_.emplace_back(std::move(prefix), result);
  }
  std::vector<std::string> commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
  }

  std::uint32_t send_string(const std::string& command) override {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(command);
    for (auto it = scripted_.rbegin(); it != scripted_.rend(); ++it) {
      if (command.rfind(it->first, 0) == 0) return it->second;
    }
    return 0;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::uint32_t>> scripted_;
  std::vector<std::string> commands_;
};

}  // namespace platform::testing
