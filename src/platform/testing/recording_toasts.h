// Toasts for simulated Windows: records every toast and the process's app id, with scripted
// failures; a recorded toast can be "clicked", which activates its click URI as Windows would.
#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/toasts.h"

namespace platform::testing {

struct SimpleToast {
  std::string title;
  std::string body;
  std::string app_id;
};

class RecordingToasts : public Toasts {
 public:
  void fail_full(std::string reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    full_failure_ = std::move(reason);
  }
  void fail_simple(std::string reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    simple_failure_ = std::move(reason);
  }
  // The user turns the app's toasts off: shown ones vanish without a word, as on Windows.
  void turn_off(std::string reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    turned_off_ = std::move(reason);
  }
  std::vector<FullToast> full() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return full_;
  }
  std::vector<SimpleToast> simple() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return simple_;
  }
  std::vector<std::string> process_app_ids() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return app_ids_;
  }
  // The user clicks the index-th full toast: its click URI is activated, if it has one.
  void click(std::size_t index) {
    FullToast toast;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      toast = full_.at(index);
    }
    if (toast.click_uri.empty()) throw std::logic_error("this toast has no click action");
    if (toast.activate) toast.activate(toast.click_uri);
  }

  void show_full(const FullToast& toast) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!full_failure_.empty()) throw std::runtime_error(full_failure_);
    full_.push_back(toast);
  }
  void show_simple(const std::string& title, const std::string& body,
                   const std::string& app_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!simple_failure_.empty()) throw std::runtime_error(simple_failure_);
    simple_.push_back({title, body, app_id});
  }
  std::optional<std::string> turned_off(const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (turned_off_.empty()) return std::nullopt;
    return turned_off_;
  }
  void set_process_app_id(const std::string& app_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    app_ids_.push_back(app_id);
  }

 private:
  mutable std::mutex mutex_;
  std::string full_failure_;
  std::string simple_failure_;
  std::string turned_off_;
  std::vector<FullToast> full_;
  std::vector<SimpleToast> simple_;
  std::vector<std::string> app_ids_;
};

}  // namespace platform::testing
