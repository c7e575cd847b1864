/*
 * Switches a window between its normal frame and a frameless popup covering its monitor. Entering
 * saves the style and placement that leaving puts back, so a repeated call must do nothing, or it
 * would save the full-screen state over them.
 */
#include "platform/windows/webview2/full_screen.h"

namespace platform::windows {

void FullScreen::set(HWND window, bool on) {
  if (on == on_) return;
  if (on) {
    style_before_ = GetWindowLongPtrW(window, GWL_STYLE);
    // GetWindowPlacement fails unless the length is set beforehand.
    placement_before_.length = sizeof placement_before_;
    GetWindowPlacement(window, &placement_before_);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    SetWindowLongPtrW(window, GWL_STYLE,
                      (style_before_ & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW)) | WS_POPUP);
    const RECT& area = monitor.rcMonitor;
    SetWindowPos(window, HWND_TOP, area.left, area.top, area.right - area.left,
                 area.bottom - area.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  } else {
    SetWindowLongPtrW(window, GWL_STYLE, style_before_);
    SetWindowPlacement(window, &placement_before_);
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }
  on_ = on;
}

}  // namespace platform::windows
