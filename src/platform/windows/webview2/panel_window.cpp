/*
 * Runs a top-level window from two sides: public commands pass through run_or_post to the UI
 * thread, and system messages reach handle_message there. build must come before attach, which
 * needs the window handle and the host. Size, move and DPI messages end in geometry_changed, which
 * turns pixels into units and fires events only on a change. Closing goes from WM_CLOSE, which
 * asks the handlers, through WM_DESTROY, which closes the view, to WM_NCDESTROY, which clears the
 * handle and tells the host.
 */
#include "platform/windows/webview2/panel_window.h"

#include <stdexcept>

#include "platform/page_calls.h"
#include "platform/windows/webview2/colour.h"
#include "platform/windows/webview2/host_names.h"
#include "platform/windows/webview2/ui_thread.h"
#include "support/utf16.h"

namespace platform::windows {

void Win32Window::register_class(HINSTANCE instance, const std::optional<std::string>& background,
                                 const std::string& icon_path) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kPanelWindowClass;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // The class owns the brush once registered, so it is not deleted here.
  if (background) window_class.hbrBackground = CreateSolidBrush(parse_colour(*background));
  if (!icon_path.empty()) {
    const std::wstring path = utf16::from_utf8(icon_path);
    // If the file cannot be loaded, hIcon stays null and the system's default icon is used.
    window_class.hIcon = static_cast<HICON>(
        LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
  }
  RegisterClassExW(&window_class);
}

void Win32Window::show() {
  // The handle is read inside the task, because a posted task may run after the window has gone;
  // it then does nothing.
  run_or_post([this] {
    if (HWND w = hwnd_) ShowWindow(w, kSwShow);
  });
}

void Win32Window::hide() {
  run_or_post([this] {
    if (HWND w = hwnd_) ShowWindow(w, kSwHide);
  });
}

void Win32Window::send_page_event(const std::string& name, const Json& detail) {
  // The script text is built on the calling thread, so detail need not outlive the call.
  run_or_post(
      [this, script = page_calls::page_event_script(name, detail)] { view_.run_script(script); });
}

void Win32Window::destroy() {
  run_or_post([this] {
    // WM_CLOSE, unlike a direct DestroyWindow, lets the closing handlers refuse.
    if (HWND w = hwnd_) SendMessageW(w, WM_CLOSE, 0, 0);
  });
}

void Win32Window::toggle_fullscreen() {
  run_or_post([this] {
    if (HWND w = hwnd_) full_screen_.set(w, !full_screen_.on());
  });
}

bool Win32Window::post(std::function<void()> work) {
  return post_to_window(hwnd_, std::move(work));
}

// On the UI thread the work is done before this returns; from another thread it is only queued, so
// a caller there cannot count on its effect yet.
void Win32Window::run_or_post(std::function<void()> work) {
  if (on_ui_thread()) {
    work();
  } else {
    post(std::move(work));
  }
}

void Win32Window::build(HINSTANCE instance, Host& host) {
  // Set before CreateWindowExW, which already sends messages to handle_message while it runs.
  host_ = &host;
  const std::wstring title = utf16::from_utf8(options_.title);
  // A window made at the default position appears on the primary monitor; should the system put
  // it elsewhere, it is sized again for the DPI it got there.
  dpi_ = primary_dpi();
  // The last argument reaches window_procedure as lpCreateParams and ties the handle to this
  // object. The size is the outer one: a width of 800 units at 144 DPI asks for 1200 pixels.
  HWND w = CreateWindowExW(WS_EX_APPWINDOW, kPanelWindowClass, title.c_str(),
                           WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                           to_pixels(options_.width, dpi_), to_pixels(options_.height, dpi_),
                           nullptr, nullptr, instance, this);
  if (w == nullptr) {
    throw std::runtime_error("panel window: " + utf16::error_text(GetLastError()));
  }
  if (const UINT given = window_dpi(w); given != dpi_) {
    // Stored before SetWindowPos, whose size message converts with dpi_.
    dpi_ = given;
    SetWindowPos(w, nullptr, 0, 0, to_pixels(options_.width, given),
                 to_pixels(options_.height, given), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void Win32Window::attach(webview2::ICoreWebView2Environment& environment, bool debug) {
  HWND w = hwnd_;
  if (w == nullptr) return;
  PageView::Setup setup;
  setup.window = w;
  setup.debug = debug;
  setup.loaded = [this] { events_.fire_loaded(); };
  setup.failed = [this](const std::string& text) { host_->start_failed(text, options_.title); };
  setup.post = [this](std::function<void()> work) { return post(std::move(work)); };
  view_.create(environment, std::move(setup));
}

void Win32Window::tear_down() {
  if (HWND w = hwnd_) DestroyWindow(w);
}

void Win32Window::geometry_changed(bool size_event, WPARAM size_kind) {
  HWND w = hwnd_;
  // A minimised window reports a placeholder position off the screen, so the last real geometry
  // and the maximised state are kept.
  if (w == nullptr || IsIconic(w)) return;
  if (size_event) {
    view_.fit();
    const bool maximized = size_kind == SIZE_MAXIMIZED;
    // Only a change fires: a maximised window that is minimised and comes back maximised sends
    // neither event.
    if (maximized != maximized_state_) {
      maximized_state_ = maximized;
      if (maximized) {
        events_.fire_maximized();
      } else {
        events_.fire_restored();
      }
    }
  }
  RECT outer{};
  GetWindowRect(w, &outer);
  const UINT dpi = dpi_;
  const int width = to_units(outer.right - outer.left, dpi);
  const int height = to_units(outer.bottom - outer.top, dpi);
  const int x = to_units(outer.left, dpi);
  const int y = to_units(outer.top, dpi);
  const bool resized = width != width_ || height != height_;
  // The first report counts as a move even at 0, 0, the values x_ and y_ start with.
  const bool moved = !seen_position_ || x != x_ || y != y_;
  // The new values are stored before the events fire, so a handler that reads width() or moves the
  // window again works from the current state.
  width_ = width;
  height_ = height;
  x_ = x;
  y_ = y;
  seen_position_ = true;
  if (resized) events_.fire_resized(width, height);
  if (moved) events_.fire_moved(x, y);
}

void Win32Window::dpi_changed(UINT dpi, const RECT& suggested) {
  HWND w = hwnd_;
  if (w == nullptr) return;
  // Set first, because SetWindowPos sends its size and move messages before it returns. From 144
  // to 96 DPI, 1200 pixels become 800, both 800 units, so no resize is reported.
  dpi_ = dpi;
  // The system's rectangle keeps the window's size in units and its place under the pointer.
  SetWindowPos(w, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // A rectangle of the same pixels sends no WM_SIZE: the view is fitted here either way.
  view_.fit();
  // The same pixels are a different number of units at another DPI, so the geometry is compared
  // again even if no message came. Values already reported do not fire twice.
  geometry_changed(false, 0);
}

LRESULT Win32Window::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND w = hwnd_;
  switch (message) {
    case kRunPosted:
      run_posted(lparam);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = dpi_;
      // The system wants pixels; a minimum of 0 or less leaves its own limit in place.
      if (options_.min_width > 0) limits->ptMinTrackSize.x = to_pixels(options_.min_width, dpi);
      if (options_.min_height > 0) limits->ptMinTrackSize.y = to_pixels(options_.min_height, dpi);
      return 0;
    }
    case WM_DPICHANGED:
      dpi_changed(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_SIZE: {
      const bool was_minimized = minimized_;
      minimized_ = wparam == SIZE_MINIMIZED;
      geometry_changed(true, wparam);
      // WM_ACTIVATE passes over a window that is still minimised, so the page gets the focus here.
      // The check for the active window avoids taking it from another one.
      if (was_minimized && !minimized_ && GetActiveWindow() == w) view_.focus();
      return 0;
    }
    case WM_MOVE:
      view_.parent_moved();
      geometry_changed(false, 0);
      return 0;
    case WM_MOVING:
      view_.parent_moved();
      return DefWindowProcW(w, message, wparam, lparam);
    case WM_ACTIVATE: {
      // The default handling puts the focus on the window itself, so it must run before the page
      // is given the focus.
      const LRESULT result = DefWindowProcW(w, message, wparam, lparam);
      // Activated (not minimised): the keyboard goes on to the page.
      if (LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0) view_.focus();
      return result;
    }
    case WM_CLOSE:
      // DefWindowProcW would destroy the window regardless, so it is not called: a refusal leaves
      // the window open.
      if (events_.closing_allowed()) DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      // WM_DESTROY comes while the child windows still exist, so the view closes before its parent
      // is gone.
      view_.close();
      return 0;
    case WM_NCDESTROY:
      // The order matters: waiting work is discarded while the handle is known, and hwnd_ is
      // cleared before the host hears of it, so calls the host makes from there find no window.
      // The last line uses the local w for that reason.
      discard_posted(w);
      hwnd_ = nullptr;
      host_->window_destroyed();
      return DefWindowProcW(w, message, wparam, lparam);
    default:
      return DefWindowProcW(w, message, wparam, lparam);
  }
}

LRESULT CALLBACK Win32Window::window_procedure(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* window =
        static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    window->hwnd_ = w;
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(w, GWLP_USERDATA));
  // Messages sent before WM_NCCREATE have no object yet, and after WM_NCDESTROY hwnd_ is null;
  // both go to the default handling.
  if (window == nullptr || window->hwnd_ == nullptr) {
    return DefWindowProcW(w, message, wparam, lparam);
  }
  return window->handle_message(message, wparam, lparam);
}

}  // namespace platform::windows
