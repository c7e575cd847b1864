/*
 * Answers the system calls from tables in memory. create_mutex checks the name against elsewhere_
 * and the open handles, sets last_error_ and returns a handle that stays listed until close_handle
 * drops it. Read last_error before the next create_mutex, which overwrites it.
 */
#include "platform/testing/simulated_os.h"

namespace platform::testing {

void SimulatedOs::hold_mutex_elsewhere(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  elsewhere_.insert(name);
}

std::vector<MessageBoxCall> SimulatedOs::message_boxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}

std::set<std::string> SimulatedOs::open_mutexes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Two handles on one name give one entry here.
  std::set<std::string> names;
  for (const auto& [handle, name] : handles_) names.insert(name);
  return names;
}

int SimulatedOs::closed_handles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

int SimulatedOs::foreground_allowances() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return foreground_allowances_;
}

void SimulatedOs::allow_any_foreground() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++foreground_allowances_;
}

Handle SimulatedOs::create_mutex(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fail_mutex_) {
    last_error_ = 5;  // ERROR_ACCESS_DENIED
    return 0;
  }
  // A name in use still gets a handle of its own: creating one name twice on a new object gives
  // 100 and then 101, the second with kErrorAlreadyExists.
  bool exists = elsewhere_.count(name) > 0;
  for (const auto& [handle, held] : handles_) exists = exists || held == name;
  last_error_ = exists ? kErrorAlreadyExists : 0;
  const Handle handle = next_handle_++;
  handles_[handle] = name;
  return handle;
}

std::uint32_t SimulatedOs::last_error() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_error_;
}

void SimulatedOs::close_handle(Handle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A handle that is unknown or already closed erases nothing and is not counted.
  if (handles_.erase(handle) > 0) ++closed_;
}

int SimulatedOs::message_box(const std::string& text, const std::string& caption, unsigned style) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fail_boxes_) throw std::runtime_error("MessageBoxW failed");
  boxes_.push_back({text, caption, style});
  return answer_;
}

}  // namespace platform::testing
