/*
 * Carries out form operations on a window that belongs to an Owner, which must outlive the form.
 * Most calls fetch the handle through hwnd(), which throws once the window is gone, so callers get
 * an exception instead of a silent failure. Work from other threads goes through the owner's
 * queue, and sizes and positions are scaled to pixels before they reach Win32.
 */
#include "platform/windows/webview2/form.h"

#include <future>
#include <memory>
#include <stdexcept>

#include "platform/windows/webview2/monitors.h"
#include "platform/windows/webview2/ui_thread.h"
#include "support/utf16.h"

namespace platform::windows {

namespace {

constexpr const char* kGone = "the window is gone";

}  // namespace

HWND Win32Form::hwnd() {
  HWND w = owner_.hwnd();
  if (w == nullptr) throw std::runtime_error(kGone);
  return w;
}

bool Win32Form::invoke_required() {
  return !on_ui_thread();
}

// Does not wait for the work; an exception here means only that it could not be queued.
void Win32Form::begin_invoke(std::function<void()> work) {
  if (!owner_.post(std::move(work))) throw std::runtime_error(kGone);
}

void Win32Form::invoke(std::function<void()> work) {
  // On the UI thread the work runs directly: waiting there for a queued item would block the very
  // loop that has to run it.
  if (on_ui_thread()) {
    work();
    return;
  }
  // The promise is shared because std::function needs a copyable callable and a promise can only
  // be moved.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  const bool posted = owner_.post([work = std::move(work), done] {
    try {
      work();
      done->set_value();
    } catch (...) {
      // Hands the exception to the waiting thread, where finished.get() throws it again.
      done->set_exception(std::current_exception());
    }
  });
  if (!posted) throw std::runtime_error(kGone);
  finished.get();
}

void Win32Form::set_show_in_taskbar(bool show) {
  HWND w = hwnd();
  LONG_PTR extended = GetWindowLongPtrW(w, GWL_EXSTYLE);
  if (show) {
    // The two styles pull in opposite directions, so setting one always clears the other.
    extended = (extended | WS_EX_APPWINDOW) & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW);
  } else {
    extended = (extended | WS_EX_TOOLWINDOW) & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW);
  }
  SetWindowLongPtrW(w, GWL_EXSTYLE, extended);
  // Moves and resizes nothing; SWP_FRAMECHANGED makes the window apply the changed style.
  SetWindowPos(w, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

FormWindowState Win32Form::window_state() {
  // Anything not maximized counts as Normal, a minimized window included.
  return IsZoomed(hwnd()) ? FormWindowState::Maximized : FormWindowState::Normal;
}

void Win32Form::set_window_state(FormWindowState state) {
  ShowWindow(hwnd(), state == FormWindowState::Maximized ? kSwMaximize : kSwRestore);
}

void Win32Form::set_size(int width, int height) {
  const UINT dpi = owner_.dpi();
  SetWindowPos(hwnd(), nullptr, 0, 0, to_pixels(width, dpi), to_pixels(height, dpi),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

void Win32Form::set_location(int x, int y) {
  // Placed on another monitor, the window hears of its DPI there (WM_DPICHANGED) and rescales.
  const POINT at = point_to_pixels(x, y, owner_.dpi());
  SetWindowPos(hwnd(), nullptr, at.x, at.y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

void Win32Form::show() {
  ShowWindow(hwnd(), kSwShow);
}

void Win32Form::activate() {
  SetForegroundWindow(hwnd());
}

void Win32Form::hide() {
  ShowWindow(hwnd(), kSwHide);
}

Handle Win32Form::handle() {
  return reinterpret_cast<Handle>(hwnd());
}

std::optional<bool> Win32Form::fullscreen_flag() {
  return owner_.fullscreen();
}

void Win32Form::set_icon(const std::string& icon_path) {
  HWND w = hwnd();
  const std::wstring path = utf16::from_utf8(icon_path);
  // The large and small icons are loaded separately, each at the system's size for it, so that an
  // .ico file can supply a fitting image for both.
  const struct {
    int metric_x, metric_y;
    WPARAM which;
  } sizes[] = {{SM_CXICON, SM_CYICON, ICON_BIG}, {SM_CXSMICON, SM_CYSMICON, ICON_SMALL}};
  for (const auto& size : sizes) {
    HANDLE icon = LoadImageW(nullptr, path.c_str(), IMAGE_ICON, GetSystemMetrics(size.metric_x),
                             GetSystemMetrics(size.metric_y), LR_LOADFROMFILE);
    if (icon == nullptr) {
      throw std::runtime_error(icon_path + ": " + utf16::error_text(GetLastError()));
    }
    // The window keeps the icon until it is gone; the previous one is let go.
    if (HANDLE previous = reinterpret_cast<HANDLE>(
            SendMessageW(w, WM_SETICON, size.which, reinterpret_cast<LPARAM>(icon)))) {
      DestroyIcon(static_cast<HICON>(previous));
    }
  }
}

}  // namespace platform::windows
