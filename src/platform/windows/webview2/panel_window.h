// One panel window of the Windows host: a Win32 top-level window, its message handler and events,
// its native form, its full screen and the web view it holds.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "platform/webview_host.h"
#include "platform/window_events.h"
#include "platform/windows/webview2/form.h"
#include "platform/windows/webview2/full_screen.h"
#include "platform/windows/webview2/monitors.h"
#include "platform/windows/webview2/page_view.h"
#include "platform/windows/webview2/webview2.h"

namespace platform::windows {

class Win32Window final : public WebviewWindow, public Win32Form::Owner {
 public:
  // What a window needs of the host that runs it.
  class Host {
   public:
    // UI thread: the window is gone.
    virtual void window_destroyed() = 0;
    // UI thread: the page cannot be shown; `caption` is the window's title.
    virtual void start_failed(const std::string& text, const std::string& caption) = 0;

   protected:
    ~Host() = default;
  };

  explicit Win32Window(WindowOptions options) : options_(std::move(options)) {}

  // UI thread: registers the panel windows' class, with the first window's background (black
  // without one) and the icon file, when there is one.
  static void register_class(HINSTANCE instance, const std::optional<std::string>& background,
                             const std::string& icon_path);

  void on_loaded(std::function<void()> h) override { events_.on_loaded(std::move(h)); }
  void on_closing(std::function<bool()> h) override { events_.on_closing(std::move(h)); }
  void on_resized(std::function<void(int, int)> h) override { events_.on_resized(std::move(h)); }
  void on_moved(std::function<void(int, int)> h) override { events_.on_moved(std::move(h)); }
  void on_maximized(std::function<void()> h) override { events_.on_maximized(std::move(h)); }
  void on_restored(std::function<void()> h) override { events_.on_restored(std::move(h)); }

  void show() override;
  void hide() override;
  void send_page_event(const std::string& name, const Json& detail) override;
  void destroy() override;
  void toggle_fullscreen() override;
  // In device-independent units, as every size and position the window reports or takes.
  int width() override { return width_; }
  int height() override { return height_; }
  NativeForm* form() override { return hwnd_ ? &form_ : nullptr; }

  const WindowOptions& options() const { return options_; }
  HWND hwnd() const override { return hwnd_; }
  bool post(std::function<void()> work) override;
  bool fullscreen() const override { return full_screen_.on(); }
  UINT dpi() const override { return dpi_; }

  // UI thread: makes the native window (hidden).
  void build(HINSTANCE instance, Host& host);
  // UI thread: asks the environment for this window's web view.
  void attach(webview2::ICoreWebView2Environment& environment, bool debug);
  // UI thread: takes the window down at once, without asking the closing handlers.
  void tear_down();

 private:
  static LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  void run_or_post(std::function<void()> work);
  void geometry_changed(bool size_event, WPARAM size_kind);
  void dpi_changed(UINT dpi, const RECT& suggested);

  WindowOptions options_;
  WindowEventHandlers events_;
  Host* host_ = nullptr;  // set by build()

  std::atomic<HWND> hwnd_{nullptr};
  Win32Form form_{*this};
  PageView view_{options_};  // UI thread only
  FullScreen full_screen_;
  // Written on the UI thread only; the DPI the window was made with, then the one each
  // WM_DPICHANGED names.
  std::atomic<UINT> dpi_{kBaseDpi};
  // The last outer size and position, in units.
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  // UI thread only.
  int x_ = 0;
  int y_ = 0;
  bool seen_position_ = false;
  bool maximized_state_ = false;
  bool minimized_ = false;
};

}  // namespace platform::windows
