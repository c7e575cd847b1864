// The web-view host on Windows: the panel windows (webview2/panel_window), the environment they
// share, and the event loop. The runtime folder is mapped to a virtual host name, so the page can
// read nothing outside it; the page's calls travel as web messages (webview2/page_messages).
// The thread that runs start() is the UI thread: a single-threaded COM apartment with the
// message loop.
#include "platform/windows/webview_host_webview2.h"

#include <windows.h>

#include <shlobj.h>

#include <exception>
#include <string>
#include <vector>

#include "platform/window_table.h"
#include "platform/windows/com_apartment.h"
#include "platform/windows/webview2/com_callback.h"
#include "platform/windows/webview2/com_support.h"
#include "platform/windows/webview2/monitors.h"
#include "platform/windows/webview2/panel_window.h"
#include "platform/windows/webview2/runtime.h"
#include "platform/windows/webview2/start_failure.h"
#include "platform/windows/webview2/ui_thread.h"
#include "platform/windows/webview2/webview2.h"
#include "support/utf16.h"

namespace platform::windows {

namespace {

namespace wv = webview2;

// The runtime's user data (cache, cookies) of the panel: %LOCALAPPDATA%\<title>\WebView2. The
// runtime's own default, beside the executable, is not writable in an installed folder.
std::wstring user_data_folder(const std::string& title) {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) folder = local;
  CoTaskMemFree(local);
  if (folder.empty()) return {};
  return folder + L"\\" + utf16::from_utf8(title) + L"\\WebView2";
}

class WebView2Host final : public WebviewHost, private Win32Window::Host {
 public:
  WebviewWindow& create_window(const WindowOptions& options) override {
    return windows_.add(options);
  }
  std::vector<WebviewWindow*> windows() override { return windows_.list(); }
  void add_form_created_hook(std::function<void(NativeForm&)> hook) override {
    windows_.add_form_created_hook(std::move(hook));
  }

  int start(bool debug, const std::string& icon_path) override;

  std::vector<ScreenArea> monitor_areas() override { return platform::windows::monitor_areas(); }
  void show_window(Handle handle, int command) override {
    ShowWindow(reinterpret_cast<HWND>(handle), command);
  }
  void set_foreground_window(Handle handle) override {
    SetForegroundWindow(reinterpret_cast<HWND>(handle));
  }

 private:
  void run(bool debug, const std::string& icon_path);
  void start_environment(const std::string& caption, bool debug);
  void environment_created(HRESULT error, wv::ICoreWebView2Environment* environment,
                           const std::string& caption, bool debug);

  void window_destroyed() override {
    if (windows_.closed()) PostQuitMessage(0);
  }

  // The user is told why, the windows made so far are taken down without asking their closing
  // handlers, and start() returns 1.
  void start_failed(const std::string& text, const std::string& caption) override {
    if (failed_) return;
    failed_ = true;
    const std::vector<Win32Window*> all = windows_.all();
    // The box is not shown over an empty window, and the windows go only after it: a quit
    // message posted before it would close the box at once.
    for (Win32Window* window : all) {
      if (HWND w = window->hwnd()) ShowWindow(w, kSwHide);
    }
    auto report = [text, caption, all] {
      report_start_failure(text, caption);
      for (Win32Window* window : all) window->tear_down();
    };
    // Once the loop runs, a failure arrives in one of the runtime's callbacks, where no modal
    // loop may run: the box comes from the loop itself, after the callback has returned.
    if (looping_) {
      for (Win32Window* window : all) {
        if (window->post(report)) return;
      }
    }
    report();
  }

  WindowTable<Win32Window> windows_;
  ComPtr<wv::ICoreWebView2Environment> environment_;  // UI thread; kept until the loop ends
  bool failed_ = false;                               // UI thread: the page cannot be shown
  bool looping_ = false;                              // UI thread: the message loop runs
};

int WebView2Host::start(bool debug, const std::string& icon_path) {
  set_ui_thread();
  failed_ = false;
  {
    // The web view needs a single-threaded apartment on its UI thread, for the life of the loop.
    const ComApartment apartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    run(debug, icon_path);
    environment_.reset();
  }
  return failed_ ? 1 : 0;
}

void WebView2Host::run(bool debug, const std::string& icon_path) {
  const std::vector<Win32Window*> all = windows_.all();
  const std::string caption = all.empty() ? std::string() : all.front()->options().title;
  // Without a runtime nothing is made: no window, no environment.
  start_environment(caption, debug);
  if (failed_) return;

  HINSTANCE instance = GetModuleHandleW(nullptr);
  Win32Window::register_class(
      instance,
      all.empty() ? std::nullopt : std::optional<std::string>(all.front()->options().background),
      icon_path);
  for (Win32Window* window : all) {
    window->build(instance, *this);
    windows_.form_created(*window->form());
    ShowWindow(window->hwnd(), kSwShow);
    SetForegroundWindow(window->hwnd());
    windows_.opened();
    // A runtime may report its environment before the window exists.
    if (environment_) window->attach(*environment_.get(), debug);
    if (failed_) break;
  }
  // After a failure while the windows were being made, the loop only takes in the quit that the
  // last window's end posted.
  if (windows_.open() > 0 || failed_) {
    looping_ = true;
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    looping_ = false;
  }
}

void WebView2Host::start_environment(const std::string& caption, bool debug) {
  const wv::RuntimeLookup lookup = wv::look_up_runtime();
  const auto& runtime = lookup.runtime;
  if (!runtime) {
    if (!lookup.failure.empty()) {
      start_failed(lookup.failure, caption);
    } else if (!lookup.too_old.empty()) {
      start_failed(outdated_runtime_text(utf16::to_utf8(lookup.too_old),
                                         utf16::to_utf8(wv::kMinimumRuntimeVersion)),
                   caption);
    } else {
      start_failed(missing_runtime_text(), caption);
    }
    return;
  }
  ComPtr<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> created;
  created.attach(
      wv::Callback<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                   wv::ICoreWebView2Environment*>::make([this, caption,
                                                         debug](HRESULT error,
                                                                wv::ICoreWebView2Environment*
                                                                    environment) {
        environment_created(error, environment, caption, debug);
        return S_OK;
      }));
  try {
    wv::create_environment(*runtime, user_data_folder(caption), created.get());
  } catch (const std::exception& e) {
    start_failed(missing_runtime_text() + "\n\n(" + e.what() + ")", caption);
  }
}

void WebView2Host::environment_created(HRESULT error, wv::ICoreWebView2Environment* environment,
                                       const std::string& caption, bool debug) {
  if (failed_) return;
  if (FAILED(error) || environment == nullptr) {
    start_failed(missing_runtime_text() +
                     "\n\n(WebView2: " + wv::hresult_text(FAILED(error) ? error : E_FAIL) + ")",
                 caption);
    return;
  }
  environment_.copy_from(environment);
  for (Win32Window* window : windows_.all()) {
    if (failed_) break;
    window->attach(*environment, debug);
  }
}

}  // namespace

std::unique_ptr<WebviewHost> make_webview2_host() {
  return std::make_unique<WebView2Host>();
}

}  // namespace platform::windows

namespace platform {

template <>
WebviewHost& make_default<WebviewHost>() {
  // Never destroyed: worker threads may reach the windows until the process ends.
  static WebviewHost* instance = windows::make_webview2_host().release();
  return *instance;
}

}  // namespace platform
