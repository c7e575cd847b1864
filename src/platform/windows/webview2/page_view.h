// The WebView2 control of one panel window: asked of the environment, then set up for the page
// (settings, the runtime folder's host, background, scripts, events), navigated to the page and
// sized to the window. UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/webview_host.h"
#include "platform/windows/com_apartment.h"
#include "platform/windows/webview2/webview2.h"

namespace platform::windows {

class PageView {
 public:
  struct Setup {
    HWND window = nullptr;
    bool debug = false;
    // The page has loaded, again at every later load.
    std::function<void()> loaded;
    // The view cannot be made or set up; the text says why.
    std::function<void(const std::string&)> failed;
    // Any thread: queues work on the window's loop; false when the window is gone.
    std::function<bool(std::function<void()>)> post;
  };

  explicit PageView(const WindowOptions& options) : options_(options) {}

  // Asks the environment for the view, once; the set-up goes on when the runtime answers.
  void create(webview2::ICoreWebView2Environment& environment, Setup setup);
  // Sizes the view to the window's client area.
  void fit();
  // The window moved on the screen: the view places its pop-ups (drop-down lists) and reports
  // its place to accessibility tools from there.
  void parent_moved();
  // Gives the page the keyboard focus (the window was activated or restored).
  void focus();
  // Runs a script in the page; nothing before the view exists or after it is closed.
  void run_script(const std::string& script);
  // The window is ending: the view is closed, and one that comes later is let go.
  void close();

 private:
  void created(HRESULT error, webview2::ICoreWebView2Controller* controller);
  bool map_page_host();
  void apply_settings();
  void apply_background();
  void listen();
  void add_scripts();
  void answer(const std::string& text);

  const WindowOptions& options_;
  Setup setup_;
  bool asked_ = false;
  bool closed_ = false;
  ComPtr<webview2::ICoreWebView2Controller> controller_;
  ComPtr<webview2::ICoreWebView2> webview_;
};

}  // namespace platform::windows
