// Simulated Windows for tests: a named-mutex table with GetLastError, and recorded message boxes.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os.h"

namespace platform::testing {

struct MessageBoxCall {
  std::string text;
  std::string caption;
  unsigned style;
};

class SimulatedOs : public Os {
 public:
  explicit SimulatedOs(bool windows = true) : windows_(windows) {}

  // Mutexes that "another process" holds already.
  void hold_mutex_elsewhere(const std::string& name);
  // Makes CreateMutexW return no handle.
  void fail_mutex_creation() { fail_mutex_ = true; }
  void set_message_box_answer(int answer) { answer_ = answer; }
  void fail_message_boxes() { fail_boxes_ = true; }

  std::vector<MessageBoxCall> message_boxes() const;
  std::set<std::string> open_mutexes() const;
  int closed_handles() const;
  // Each call of allow_any_foreground, in order with the steps a test records beside it.
  int foreground_allowances() const;

  bool is_windows() override { return windows_; }
  Handle create_mutex(const std::string& name) override;
  std::uint32_t last_error() override;
  void close_handle(Handle handle) override;
  void allow_any_foreground() override;
  int message_box(const std::string& text, const std::string& caption, unsigned style) override;

 private:
  mutable std::mutex mutex_;
  bool windows_;
  bool fail_mutex_ = false;
  bool fail_boxes_ = false;
  int answer_ = kIdOk;
  std::uint32_t last_error_ = 0;
  Handle next_handle_ = 100;
  int closed_ = 0;
  int foreground_allowances_ = 0;
  std::set<std::string> elsewhere_;
  std::map<Handle, std::string> handles_;
  std::vector<MessageBoxCall> boxes_;
};

}  // namespace platform::testing
