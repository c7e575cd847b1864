// One panel per session through a named mutex and a message box. Built for both systems: Windows
// keeps its single panel this way, and the Linux suite runs it on the simulated Os.
#include <mutex>

#include "platform/os.h"
#include "platform/panel_instance.h"

namespace platform {

namespace {

class NamedMutexPanelInstance final : public PanelInstance {
 public:
  bool acquire() override {
    Os& system = os();
    const Handle handle = system.create_mutex(kPanelMutexName);
    if (handle == 0) return true;  // no mutex: run as primary without one
    if (system.last_error() == kErrorAlreadyExists) {
      system.close_handle(handle);
      return false;
    }
    // The handle stays open until release() or the end of the process.
    std::lock_guard<std::mutex> lock(lock_);
    handle_ = handle;
    return true;
  }

  void release() override {
    std::lock_guard<std::mutex> lock(lock_);
    if (handle_ != 0) system_close(handle_);
    handle_ = 0;
  }

  // A second start hands its click over through the action file and ends: nothing to serve.
  void serve_second_starts(std::function<bool()>) override {}

  void tell_second_start(const std::string& text, const std::string& caption) override {
    try {
      os().message_box(text, caption, kMbOk | kMbIconInformation);
    } catch (...) {
      // The box is a courtesy; the second instance ends quietly either way.
    }
  }

 private:
  static void system_close(Handle handle) { os().close_handle(handle); }

  std::mutex lock_;
  Handle handle_ = 0;  // this process's claim, while it holds one
};

}  // namespace

PanelInstance& named_mutex_panel_instance() {
  static auto* instance = new NamedMutexPanelInstance();
  return *instance;
}

}  // namespace platform
