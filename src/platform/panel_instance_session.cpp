// One panel per session through a session lock and a channel to the primary. Built for both
// systems so that either suite can run it on the in-memory channel; only Linux starts this way.
#include <thread>

#include "platform/panel_instance.h"
#include "support/logging.h"

namespace platform {

namespace {

spdlog::logger& log() {
  return logging::get("single_instance");
}

class SessionLockPanelInstance final : public PanelInstance {
 public:
  explicit SessionLockPanelInstance(std::function<InstanceChannel&()> channel)
      : channel_(std::move(channel)) {}

  bool acquire() override {
    try {
      return acquire_session_lock();
    } catch (const std::exception& e) {
      log().warn("no session lock, running without one: {}", e.what());
      return true;
    }
  }

  void serve_second_starts(std::function<bool()> bring_forward) override {
    channel_().serve(std::move(bring_forward));
  }

  void tell_second_start(const std::string&, const std::string&) override {}

 private:
  bool acquire_session_lock() {
    InstanceChannel& channel = channel_();
    const auto deadline = std::chrono::steady_clock::now() + kHandOverLimit;
    for (;;) {
      if (channel.try_lock(kPanelLockName)) return true;
      if (channel.ask_primary(kPanelLockName)) {
        log().info("the panel already runs: brought it forward");
        return false;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        log().warn("the panel already runs but did not answer");
        return false;
      }
      std::this_thread::sleep_for(kHandOverRetry);
    }
  }

  std::function<InstanceChannel&()> channel_;
};

}  // namespace

std::unique_ptr<PanelInstance> make_session_lock_panel_instance(
    std::function<InstanceChannel&()> channel) {
  return std::make_unique<SessionLockPanelInstance>(std::move(channel));
}

}  // namespace platform
