// A window's full screen: over its whole monitor without a frame, and back to the style and
// placement it had before.
#pragma once

#include <windows.h>

#include <atomic>

namespace platform::windows {

class FullScreen {
 public:
  // Any thread.
  bool on() const { return on_; }
  // UI thread: puts the window into full screen or back; nothing when it is so already.
  void set(HWND window, bool on);

 private:
  std::atomic<bool> on_{false};
  LONG_PTR style_before_ = 0;
  WINDOWPLACEMENT placement_before_{};
};

}  // namespace platform::windows
