// The windows a web-view host has made, the hooks it runs on each native form and how many of its
// windows are open: the same for every host, over the host's own kind of window.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/webview_host.h"

namespace platform {

template <class Window>
class WindowTable {
 public:
  // Any thread. The window lives as long as the table.
  Window& add(const WindowOptions& options) {
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.push_back(std::make_unique<Window>(options));
    return *windows_.back();
  }

  // Any thread: the windows in the order made.
  std::vector<Window*> all() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Window*> list;
    for (const auto& window : windows_) list.push_back(window.get());
    return list;
  }
  std::vector<WebviewWindow*> list() {
    const std::vector<Window*> windows = all();
    return {windows.begin(), windows.end()};
  }

  void add_form_created_hook(std::function<void(NativeForm&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hooks_.push_back(std::move(hook));
  }
  // UI thread: runs the hooks, in the order added, on a form just made and not shown yet.
  void form_created(NativeForm& form) {
    std::vector<std::function<void(NativeForm&)>> hooks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hooks = hooks_;
    }
    for (const auto& hook : hooks) hook(form);
  }

  // UI thread: a window is on the screen, or gone; closed() is true when it was the last one.
  void opened() { ++open_; }
  bool closed() { return --open_ <= 0; }
  int open() const { return open_; }

 private:
  std::mutex mutex_;
  std::deque<std::unique_ptr<Window>> windows_;
  std::vector<std::function<void(NativeForm&)>> hooks_;
  int open_ = 0;  // UI thread
};

}  // namespace platform
