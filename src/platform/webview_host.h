// The web-view host: the one panel window showing the page, the page's script API, the window's
// events and its native form, and the event loop on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/script_api.h"
#include "platform/service.h"

namespace platform {

enum class FormWindowState { Normal, Maximized };

// ShowWindow commands.
inline constexpr int kSwShow = 5;
inline constexpr int kSwMaximize = 3;

// The native form that holds a window (the GtkWindow wrapper on Linux). Only invoke_required,
// begin_invoke and invoke may be used off the UI thread; everything else is UI thread only.
// Every operation throws std::runtime_error with a clear text when it cannot be done.
class NativeForm {
 public:
  virtual ~NativeForm() = default;

  // True when the caller is not the UI thread.
  virtual bool invoke_required() = 0;
  // Queues the work on the UI loop and returns; the work runs after the current message.
  virtual void begin_invoke(std::function<void()> work) = 0;
  // Queues the work on the UI loop and waits until it has run; a failure of the work is thrown
  // here again. Called on the UI thread it runs the work at once.
  virtual void invoke(std::function<void()> work) = 0;

  virtual void set_show_in_taskbar(bool show) = 0;
  virtual FormWindowState window_state() = 0;
  virtual void set_window_state(FormWindowState state) = 0;
  virtual void set_size(int width, int height) = 0;
  virtual void set_location(int x, int y) = 0;
  virtual void show() = 0;
  virtual void activate() = 0;
  virtual void hide() = 0;
  // Iconifies the window: it stays in the task bar (or the overview). Only hosts whose desktop
  // may show no tray need it.
  virtual void minimize() { throw std::runtime_error("minimize is not supported here"); }
  virtual Handle handle() = 0;
  // The host's own full-screen flag of this form; empty for a form that keeps none.
  virtual std::optional<bool> fullscreen_flag() = 0;
  virtual void set_icon(const std::string& icon_path) = 0;
};

// Sizes and positions that hosts report and take (options, events, forms, monitor areas) are in
// device-independent units: GTK's logical pixels on Linux, 1/96 inch on Windows (a pixel at
// 100 %, scaled by each monitor's DPI there).

// A monitor's area on the desktop.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct WindowOptions {
  std::string title;
  std::string page;  // relative to the runtime folder
  ScriptApi* api = nullptr;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string background;  // "#RRGGBB"
  bool text_select = false;
};

// One window of the host. Windows live until the process ends. show, hide, destroy and
// toggle_fullscreen may be called on any thread; the host hands them to the UI thread.
class WebviewWindow {
 public:
  virtual ~WebviewWindow() = default;

  // Handlers added to the window's events, run in the order added.
  virtual void on_loaded(std::function<void()> handler) = 0;
  // A false result from any handler cancels the close.
  virtual void on_closing(std::function<bool()> handler) = 0;
  virtual void on_resized(std::function<void(int width, int height)> handler) = 0;
  virtual void on_moved(std::function<void(int x, int y)> handler) = 0;
  virtual void on_maximized(std::function<void()> handler) = 0;
  virtual void on_restored(std::function<void()> handler) = 0;
  // The window comes back from being minimised. Only hosts that minimise on a close fire it.
  virtual void on_unminimized(std::function<void()> handler) { (void)handler; }

  virtual void show() = 0;
  virtual void hide() = 0;
  // Any thread: dispatches a CustomEvent `name` carrying `detail` on the page's window (on the UI
  // thread, later when called elsewhere). A window without a page drops it.
  virtual void send_page_event(const std::string& name, const Json& detail) {
    (void)name;
    (void)detail;
  }
  // Asks the window to close (the closing handlers decide) and destroys it when they agree.
  virtual void destroy() = 0;
  virtual void toggle_fullscreen() = 0;

  // The current size as the host knows it; 0 when it knows none.
  virtual int width() = 0;
  virtual int height() = 0;

  // The window's native form: nullptr before the event loop has made it and after the window
  // is gone.
  virtual NativeForm* form() = 0;
};

class WebviewHost {
 public:
  virtual ~WebviewHost() = default;

  virtual WebviewWindow& create_window(const WindowOptions& options) = 0;
  virtual std::vector<WebviewWindow*> windows() = 0;

  // Runs `hook` on every native form the host makes from now on, before the form is first shown.
  virtual void add_form_created_hook(std::function<void(NativeForm&)> hook) = 0;

  // Makes the forms, shows the windows and runs the event loop on the calling thread until the
  // last window is destroyed. `icon_path` empty: the host's default icon. Returns the process's
  // exit code: 0 once the windows are gone, 1 when the page cannot be shown at all (the host has
  // told the user why and made nothing that outlives the call), so the caller's clean-up runs.
  virtual int start(bool debug, const std::string& icon_path) = 0;

  // Runs `handler` on the UI thread, with the signal's number, each time the system asks the
  // process to end (SIGTERM, SIGINT, SIGHUP), from the event loop's own signal source. Add
  // before start(). A host that receives no such requests keeps the handler unused.
  virtual void on_end_request(std::function<void(int signal)> handler) { (void)handler; }

  // The monitors attached now; empty when the host cannot tell. UI thread.
  virtual std::vector<ScreenArea> monitor_areas() = 0;

  // ShowWindow and SetForegroundWindow on a form's handle.
  virtual void show_window(Handle handle, int command) = 0;
  virtual void set_foreground_window(Handle handle) = 0;
};

template <>
WebviewHost& make_default<WebviewHost>();

inline WebviewHost& webview_host() {
  return get<WebviewHost>();
}

}  // namespace platform
