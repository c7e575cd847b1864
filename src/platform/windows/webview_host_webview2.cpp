// The web-view host on Windows: a Win32 top-level window per panel window, holding an Edge
// WebView2 control. The runtime folder is mapped to a virtual host name, so the page can read
// nothing outside it. The page's calls (platform/page_calls) travel as web messages, the answers
// posted back to the window's UI thread and sent to the page.
// The thread that runs start() is the UI thread: a single-threaded COM apartment with the
// message loop.
#include "platform/windows/webview_host_webview2.h"

#include <windows.h>

#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>

#include "platform/os.h"
#include "platform/page_calls.h"
#include "platform/window_events.h"
#include "platform/window_table.h"
#include "platform/windows/webview2/com_callback.h"
#include "platform/windows/webview2/runtime.h"
#include "platform/windows/webview2/webview2.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "support/utf16.h"

namespace platform::windows {

namespace {

namespace fs = std::filesystem;
namespace wv = webview2;

constexpr UINT kRunPosted = WM_APP + 1;  // lParam: a std::function<void()>* to run and delete
constexpr int kSwHide = 0;
constexpr int kSwRestore = 9;
constexpr const char* kGone = "the window is gone";

spdlog::logger& log() {
  return logging::get("webview_host");
}

std::atomic<DWORD> ui_thread_id{0};

bool on_ui_thread() {
  return GetCurrentThreadId() == ui_thread_id.load();
}

std::wstring page_origin() {
  return std::wstring(L"https://") + kPageHost + L"/";
}

// Calls go out as web messages {id, op, args}; answers come back as web messages {id, value} or
// {id, error}, matched to their calls by id.
constexpr const char* kPageTransport = R"JS((() => {
  const bridge = window.chrome && window.chrome.webview;
  if (!bridge) return null;
  const pending = new Map();
  let next = 1;
  bridge.addEventListener('message', (event) => {
    const answer = event.data;
    if (!answer || typeof answer.id !== 'number' || !pending.has(answer.id)) return;
    const settle = pending.get(answer.id);
    pending.delete(answer.id);
    settle(answer);
  });
  return (call) =>
    new Promise((resolve) => {
      const id = next++;
      pending.set(id, resolve);
      bridge.postMessage(JSON.stringify({ id: id, op: call.op, args: call.args }));
    });
})())JS";

constexpr const char* kNoTextSelectionScript = R"JS((function () {
  const style = () => {
    const sheet = document.createElement('style');
    sheet.textContent = '* { -webkit-user-select: none; user-select: none; }';
    document.documentElement.appendChild(sheet);
  };
  if (document.documentElement) style(); else document.addEventListener('DOMContentLoaded', style);
})();)JS";

// "#RRGGBB" as a COLORREF; black when the text is not such a colour.
COLORREF parse_colour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return RGB(0, 0, 0);
  try {
    const unsigned long value = std::stoul(text.substr(1), nullptr, 16);
    return RGB((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
  } catch (...) {
    return RGB(0, 0, 0);
  }
}

std::string take_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string utf8 = utf16::to_utf8(text);
  CoTaskMemFree(text);
  return utf8;
}

std::string hresult_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string(code) + " " + utf16::error_text(static_cast<unsigned long>(result));
}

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

// Tells the user why the page cannot be shown at all.
void report_start_failure(const std::string& text, const std::string& caption) {
  log().error("{}", text);
  try {
    platform::os().message_box(text, caption, kMbOk | kMbIconError);
  } catch (...) {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

class Win32Window;
void window_destroyed();
// UI thread, inside start(): the page cannot be shown. The user is told why, the windows made so
// far are taken down without asking their closing handlers, and start() returns 1.
void start_failed(const std::string& text, const std::string& caption);

class Win32Form final : public NativeForm {
 public:
  explicit Win32Form(Win32Window& owner) : owner_(owner) {}

  bool invoke_required() override { return !on_ui_thread(); }
  void begin_invoke(std::function<void()> work) override;
  void invoke(std::function<void()> work) override;
  void set_show_in_taskbar(bool show) override;
  FormWindowState window_state() override {
    return IsZoomed(hwnd()) ? FormWindowState::Maximized : FormWindowState::Normal;
  }
  void set_window_state(FormWindowState state) override {
    ShowWindow(hwnd(), state == FormWindowState::Maximized ? kSwMaximize : kSwRestore);
  }
  void set_size(int width, int height) override {
    SetWindowPos(hwnd(), nullptr, 0, 0, width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  }
  void set_location(int x, int y) override {
    SetWindowPos(hwnd(), nullptr, x, y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  }
  void show() override { ShowWindow(hwnd(), kSwShow); }
  void activate() override { SetForegroundWindow(hwnd()); }
  void hide() override { ShowWindow(hwnd(), kSwHide); }
  Handle handle() override { return reinterpret_cast<Handle>(hwnd()); }
  std::optional<bool> fullscreen_flag() override;
  void set_icon(const std::string& icon_path) override;

 private:
  HWND hwnd();
  Win32Window& owner_;
};

class Win32Window final : public WebviewWindow {
 public:
  explicit Win32Window(WindowOptions options) : options_(std::move(options)) {}

  void on_loaded(std::function<void()> h) override { events_.on_loaded(std::move(h)); }
  void on_closing(std::function<bool()> h) override { events_.on_closing(std::move(h)); }
  void on_resized(std::function<void(int, int)> h) override { events_.on_resized(std::move(h)); }
  void on_moved(std::function<void(int, int)> h) override { events_.on_moved(std::move(h)); }
  void on_maximized(std::function<void()> h) override { events_.on_maximized(std::move(h)); }
  void on_restored(std::function<void()> h) override { events_.on_restored(std::move(h)); }

  void show() override {
    run_or_post([this] {
      if (HWND w = hwnd_) ShowWindow(w, kSwShow);
    });
  }
  void hide() override {
    run_or_post([this] {
      if (HWND w = hwnd_) ShowWindow(w, kSwHide);
    });
  }
  void destroy() override {
    run_or_post([this] {
      if (HWND w = hwnd_) SendMessageW(w, WM_CLOSE, 0, 0);
    });
  }
  void toggle_fullscreen() override {
    run_or_post([this] {
      if (hwnd_) set_fullscreen(!fullscreen_);
    });
  }
  int width() override { return width_; }
  int height() override { return height_; }
  NativeForm* form() override { return hwnd_ ? &form_ : nullptr; }

  const WindowOptions& options() const { return options_; }
  HWND hwnd() const { return hwnd_; }
  bool fullscreen() const { return fullscreen_; }

  // Any thread: queues the work on the window's UI loop; false when the window is gone.
  bool post(std::function<void()> work) {
    HWND w = hwnd_;
    if (w == nullptr) return false;
    auto* boxed = new std::function<void()>(std::move(work));
    if (!PostMessageW(w, kRunPosted, 0, reinterpret_cast<LPARAM>(boxed))) {
      delete boxed;
      return false;
    }
    return true;
  }

  // UI thread: makes the native window (hidden).
  void build(HINSTANCE instance) {
    const std::wstring title = utf16::from_utf8(options_.title);
    HWND w = CreateWindowExW(WS_EX_APPWINDOW, kPanelWindowClass, title.c_str(),
                             WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                             options_.width, options_.height, nullptr, nullptr, instance, this);
    if (w == nullptr) {
      throw std::runtime_error("panel window: " + utf16::error_text(GetLastError()));
    }
  }

  // UI thread: asks the environment for this window's web view.
  void attach(wv::ICoreWebView2Environment* environment, bool debug) {
    if (attached_ || hwnd_ == nullptr) return;
    attached_ = true;
    debug_ = debug;
    auto* handler =
        wv::Callback<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                     wv::ICoreWebView2Controller*>::make([this](HRESULT error,
                                                                wv::ICoreWebView2Controller*
                                                                    controller) {
          controller_created(error, controller);
          return S_OK;
        });
    const HRESULT result = environment->CreateCoreWebView2Controller(hwnd_, handler);
    handler->Release();
    if (FAILED(result)) start_failed("WebView2: " + hresult_text(result), options_.title);
  }

  // UI thread: takes the window down at once, without asking the closing handlers.
  void tear_down() {
    if (HWND w = hwnd_) DestroyWindow(w);
  }

  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);

 private:
  void run_or_post(std::function<void()> work) {
    if (on_ui_thread()) {
      work();
    } else {
      post(std::move(work));
    }
  }

  void controller_created(HRESULT error, wv::ICoreWebView2Controller* controller);
  void page_message(wv::ICoreWebView2WebMessageReceivedEventArgs* args);
  void send_answer(const std::string& answer);
  void fit_view();
  void geometry_changed(bool size_event, WPARAM size_kind);
  void set_fullscreen(bool on);

  WindowOptions options_;
  bool debug_ = false;
  bool attached_ = false;  // UI thread
  WindowEventHandlers events_;

  std::atomic<HWND> hwnd_{nullptr};
  Win32Form form_{*this};
  // UI thread only.
  wv::ICoreWebView2Controller* controller_ = nullptr;
  wv::ICoreWebView2* webview_ = nullptr;
  std::atomic<bool> fullscreen_{false};
  LONG_PTR style_before_fullscreen_ = 0;
  WINDOWPLACEMENT placement_before_fullscreen_{};
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  int x_ = 0;
  int y_ = 0;
  bool seen_position_ = false;
  bool maximized_state_ = false;

  friend class Win32Form;
};

HWND Win32Form::hwnd() {
  HWND w = owner_.hwnd();
  if (w == nullptr) throw std::runtime_error(kGone);
  return w;
}

void Win32Form::begin_invoke(std::function<void()> work) {
  if (!owner_.post(std::move(work))) throw std::runtime_error(kGone);
}

void Win32Form::invoke(std::function<void()> work) {
  if (on_ui_thread()) {
    work();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  const bool posted = owner_.post([work = std::move(work), done] {
    try {
      work();
      done->set_value();
    } catch (...) {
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
    extended = (extended | WS_EX_APPWINDOW) & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW);
  } else {
    extended = (extended | WS_EX_TOOLWINDOW) & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW);
  }
  SetWindowLongPtrW(w, GWL_EXSTYLE, extended);
  SetWindowPos(w, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

std::optional<bool> Win32Form::fullscreen_flag() {
  return owner_.fullscreen();
}

void Win32Form::set_icon(const std::string& icon_path) {
  HWND w = hwnd();
  const std::wstring path = utf16::from_utf8(icon_path);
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

void Win32Window::controller_created(HRESULT error, wv::ICoreWebView2Controller* controller) {
  if (hwnd_ == nullptr) return;  // closed while the view was being made
  if (FAILED(error) || controller == nullptr) {
    start_failed("WebView2: " + hresult_text(FAILED(error) ? error : E_FAIL), options_.title);
    return;
  }
  controller->AddRef();
  controller_ = controller;
  if (FAILED(controller_->get_CoreWebView2(&webview_)) || webview_ == nullptr) {
    start_failed("WebView2: the controller has no web view", options_.title);
    return;
  }
  wv::ICoreWebView2_3* webview3 = nullptr;
  if (FAILED(webview_->QueryInterface(wv::ICoreWebView2_3::kIid,
                                      reinterpret_cast<void**>(&webview3))) ||
      webview3 == nullptr) {
    start_failed(missing_runtime_text() + "\n\n(WebView2: ICoreWebView2_3)", options_.title);
    return;
  }
  const std::wstring root = utf16::from_utf8(path_text(fs::current_path()));
  const HRESULT mapped = webview3->SetVirtualHostNameToFolderMapping(kPageHost, root.c_str(),
                                                                     wv::kHostResourceAccessDeny);
  webview3->Release();
  if (FAILED(mapped)) {
    start_failed("WebView2: " + hresult_text(mapped), options_.title);
    return;
  }

  wv::ICoreWebView2Settings* settings = nullptr;
  if (SUCCEEDED(webview_->get_Settings(&settings)) && settings != nullptr) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(debug_ ? TRUE : FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->Release();
  }

  wv::ICoreWebView2Controller2* controller2 = nullptr;
  if (SUCCEEDED(controller_->QueryInterface(wv::ICoreWebView2Controller2::kIid,
                                            reinterpret_cast<void**>(&controller2))) &&
      controller2 != nullptr) {
    const COLORREF colour = parse_colour(options_.background);
    controller2->put_DefaultBackgroundColor(
        {255, GetRValue(colour), GetGValue(colour), GetBValue(colour)});
    controller2->Release();
  }

  wv::EventToken token{};
  auto* messages = wv::Callback<wv::ICoreWebView2WebMessageReceivedEventHandler, wv::ICoreWebView2*,
                                wv::ICoreWebView2WebMessageReceivedEventArgs*>::
      make([this](wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
        page_message(args);
        return S_OK;
      });
  webview_->add_WebMessageReceived(messages, &token);
  messages->Release();
  auto* navigations =
      wv::Callback<wv::ICoreWebView2NavigationCompletedEventHandler, wv::ICoreWebView2*,
                   wv::ICoreWebView2NavigationCompletedEventArgs*>::
          make([this](wv::ICoreWebView2*, wv::ICoreWebView2NavigationCompletedEventArgs*) {
            events_.fire_loaded();
            return S_OK;
          });
  webview_->add_NavigationCompleted(navigations, &token);
  navigations->Release();

  std::vector<std::string> scripts;
  if (options_.api != nullptr) {
    scripts.push_back(page_calls::page_api_script(options_.api->operation_names(), kPageTransport));
  }
  if (!options_.text_select) scripts.push_back(kNoTextSelectionScript);
  for (const auto& script : scripts) {
    webview_->AddScriptToExecuteOnDocumentCreated(utf16::from_utf8(script).c_str(), nullptr);
  }

  fit_view();
  controller_->put_IsVisible(TRUE);
  const std::wstring address = page_origin() + utf16::from_utf8(options_.page);
  const HRESULT navigated = webview_->Navigate(address.c_str());
  if (FAILED(navigated)) log().error("navigate: {}", hresult_text(navigated));
}

void Win32Window::page_message(wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  args->get_Source(&source);
  const std::string origin = utf16::to_utf8(page_origin());
  if (take_string(source).rfind(origin, 0) != 0) return;  // only the panel's own page
  LPWSTR text = nullptr;
  std::optional<std::string> message;
  if (SUCCEEDED(args->TryGetWebMessageAsString(&text))) message = take_string(text);
  page_calls::Channel channel;
  channel.post = [this](std::function<void()> work) { return post(std::move(work)); };
  channel.answer = [this](const std::string& answer) { send_answer(answer); };
  channel.answers_by_id = true;
  page_calls::handle_message(options_.api, message, channel);
}

void Win32Window::send_answer(const std::string& answer) {
  if (webview_ == nullptr) return;
  webview_->PostWebMessageAsJson(utf16::from_utf8(answer).c_str());
}

void Win32Window::fit_view() {
  if (controller_ == nullptr || hwnd_ == nullptr) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  controller_->put_Bounds(client);
}

void Win32Window::geometry_changed(bool size_event, WPARAM size_kind) {
  HWND w = hwnd_;
  if (w == nullptr || IsIconic(w)) return;
  if (size_event) {
    fit_view();
    const bool maximized = size_kind == SIZE_MAXIMIZED;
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
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  const bool resized = width != width_ || height != height_;
  const bool moved = !seen_position_ || outer.left != x_ || outer.top != y_;
  width_ = width;
  height_ = height;
  x_ = outer.left;
  y_ = outer.top;
  seen_position_ = true;
  if (resized) events_.fire_resized(width, height);
  if (moved) events_.fire_moved(static_cast<int>(outer.left), static_cast<int>(outer.top));
}

void Win32Window::set_fullscreen(bool on) {
  HWND w = hwnd_;
  if (on == fullscreen_) return;
  if (on) {
    style_before_fullscreen_ = GetWindowLongPtrW(w, GWL_STYLE);
    placement_before_fullscreen_.length = sizeof placement_before_fullscreen_;
    GetWindowPlacement(w, &placement_before_fullscreen_);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &monitor);
    SetWindowLongPtrW(
        w, GWL_STYLE,
        (style_before_fullscreen_ & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW)) | WS_POPUP);
    const RECT& area = monitor.rcMonitor;
    SetWindowPos(w, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  } else {
    SetWindowLongPtrW(w, GWL_STYLE, style_before_fullscreen_);
    SetWindowPlacement(w, &placement_before_fullscreen_);
    SetWindowPos(w, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }
  fullscreen_ = on;
}

LRESULT Win32Window::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND w = hwnd_;
  switch (message) {
    case kRunPosted: {
      std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
      try {
        (*work)();
      } catch (const std::exception& e) {
        log().warn("posted work: {}", e.what());
      }
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      if (options_.min_width > 0) limits->ptMinTrackSize.x = options_.min_width;
      if (options_.min_height > 0) limits->ptMinTrackSize.y = options_.min_height;
      return 0;
    }
    case WM_SIZE:
      geometry_changed(true, wparam);
      return 0;
    case WM_MOVE:
      geometry_changed(false, 0);
      return 0;
    case WM_CLOSE:
      if (events_.closing_allowed()) DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      if (controller_ != nullptr) {
        controller_->Close();
        controller_->Release();
        controller_ = nullptr;
      }
      if (webview_ != nullptr) {
        webview_->Release();
        webview_ = nullptr;
      }
      return 0;
    case WM_NCDESTROY: {
      // Posted work that can no longer run is let go.
      MSG pending{};
      while (PeekMessageW(&pending, w, kRunPosted, kRunPosted, PM_REMOVE)) {
        delete reinterpret_cast<std::function<void()>*>(pending.lParam);
      }
      hwnd_ = nullptr;
      window_destroyed();
      return DefWindowProcW(w, message, wparam, lparam);
    }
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
  if (window == nullptr || window->hwnd_ == nullptr) {
    return DefWindowProcW(w, message, wparam, lparam);
  }
  return window->handle_message(message, wparam, lparam);
}

class WebView2Host final : public WebviewHost {
 public:
  WebviewWindow& create_window(const WindowOptions& options) override {
    return windows_.add(options);
  }
  std::vector<WebviewWindow*> windows() override { return windows_.list(); }
  void add_form_created_hook(std::function<void(NativeForm&)> hook) override {
    windows_.add_form_created_hook(std::move(hook));
  }

  int start(bool debug, const std::string& icon_path) override;

  std::vector<ScreenArea> monitor_areas() override {
    std::vector<ScreenArea> areas;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
          MONITORINFO info{};
          info.cbSize = sizeof info;
          if (GetMonitorInfoW(monitor, &info)) {
            const RECT& r = info.rcMonitor;
            reinterpret_cast<std::vector<ScreenArea>*>(data)->push_back(
                {r.left, r.top, r.right - r.left, r.bottom - r.top});
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&areas));
    return areas;
  }

  void show_window(Handle handle, int command) override {
    ShowWindow(reinterpret_cast<HWND>(handle), command);
  }
  void set_foreground_window(Handle handle) override {
    SetForegroundWindow(reinterpret_cast<HWND>(handle));
  }

  void window_destroyed() {
    if (windows_.closed()) PostQuitMessage(0);
  }

  void fail(const std::string& text, const std::string& caption) {
    if (failed_) return;
    failed_ = true;
    const std::vector<Win32Window*> all = windows_.all();
    // The box is not shown over an empty window, and the windows go only after it: a quit
    // message posted before it would close the box at once.
    for (Win32Window* window : all) {
      if (HWND w = window->hwnd()) ShowWindow(w, kSwHide);
    }
    report_start_failure(text, caption);
    for (Win32Window* window : all) window->tear_down();
  }
  bool failed() const { return failed_; }

  static WebView2Host* running;

 private:
  WindowTable<Win32Window> windows_;
  wv::ICoreWebView2Environment* environment_ = nullptr;  // UI thread; kept until the end
  bool failed_ = false;                                  // UI thread: the page cannot be shown
};

WebView2Host* WebView2Host::running = nullptr;

void window_destroyed() {
  if (WebView2Host::running != nullptr) WebView2Host::running->window_destroyed();
}

void start_failed(const std::string& text, const std::string& caption) {
  if (WebView2Host::running != nullptr) {
    WebView2Host::running->fail(text, caption);
  } else {
    report_start_failure(text, caption);
  }
}

int WebView2Host::start(bool debug, const std::string& icon_path) {
  ui_thread_id = GetCurrentThreadId();
  running = this;
  failed_ = false;
  // The web view needs a single-threaded apartment on its UI thread, for the life of the loop.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::vector<Win32Window*> all = windows_.all();
  const std::string caption = all.empty() ? std::string() : all.front()->options().title;
  auto finish = [&] {
    if (environment_ != nullptr) {
      environment_->Release();
      environment_ = nullptr;
    }
    running = nullptr;
    if (SUCCEEDED(com)) CoUninitialize();
    return failed_ ? 1 : 0;
  };

  // Without a runtime nothing is made: no window, no environment.
  const auto runtime = wv::find_runtime();
  if (!runtime) {
    start_failed(missing_runtime_text(), caption);
    return finish();
  }
  auto* created =
      wv::Callback<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                   wv::ICoreWebView2Environment*>::make([this, debug,
                                                         caption](HRESULT error,
                                                                  wv::ICoreWebView2Environment*
                                                                      environment) {
        if (failed_) return S_OK;
        if (FAILED(error) || environment == nullptr) {
          start_failed(missing_runtime_text() +
                           "\n\n(WebView2: " + hresult_text(FAILED(error) ? error : E_FAIL) + ")",
                       caption);
          return S_OK;
        }
        environment->AddRef();
        environment_ = environment;
        for (Win32Window* window : windows_.all()) {
          if (failed_) break;
          window->attach(environment, debug);
        }
        return S_OK;
      });
  try {
    wv::create_environment(*runtime, user_data_folder(caption), created);
  } catch (const std::exception& e) {
    start_failed(missing_runtime_text() + "\n\n(" + e.what() + ")", caption);
  }
  created->Release();
  if (failed_) return finish();

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = Win32Window::window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kPanelWindowClass;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  if (!all.empty()) {
    window_class.hbrBackground = CreateSolidBrush(parse_colour(all.front()->options().background));
  }
  if (!icon_path.empty()) {
    const std::wstring path = utf16::from_utf8(icon_path);
    window_class.hIcon = static_cast<HICON>(
        LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
  }
  RegisterClassExW(&window_class);

  for (Win32Window* window : all) {
    window->build(instance);
    windows_.form_created(*window->form());
    ShowWindow(window->hwnd(), kSwShow);
    SetForegroundWindow(window->hwnd());
    windows_.opened();
    // A runtime may report its environment before the window exists.
    if (environment_ != nullptr) window->attach(environment_, debug);
    if (failed_) break;
  }
  // After a failure while the windows were being made, the loop only takes in the quit that the
  // last window's end posted.
  if (windows_.open() > 0 || failed_) {
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return finish();
}

}  // namespace

std::unique_ptr<WebviewHost> make_webview2_host() {
  return std::make_unique<WebView2Host>();
}

std::string missing_runtime_text() {
  return "Для работы панели нужен компонент \"Microsoft Edge WebView2 Runtime\", но он не "
         "найден на этом компьютере.\n\nСкачайте его с сайта Microsoft: "
         "https://developer.microsoft.com/microsoft-edge/webview2/ (Evergreen Bootstrapper), "
         "установите и запустите панель снова.";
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
