// Placeholder until the Win32 window with WebView2 exists: the window's options and handlers are
// taken, and starting the event loop stops the start-up with a clear text. The build drops this
// file once src/platform/windows/ has a webview_host_*.cpp of its own.
#include <windows.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/webview_host.h"

namespace platform {

namespace {

constexpr const wchar_t* kNoWindowForUser =
    L"Окно панели ещё не входит в эту сборку для Windows. Программа закроется.";
constexpr const char* kNoWindow =
    "the panel window is not part of this Windows build yet (Win32 window with WebView2)";

class PendingWindow final : public WebviewWindow {
 public:
  void on_loaded(std::function<void()>) override {}
  void on_closing(std::function<bool()>) override {}
  void on_resized(std::function<void(int, int)>) override {}
  void on_moved(std::function<void(int, int)>) override {}
  void on_maximized(std::function<void()>) override {}
  void on_restored(std::function<void()>) override {}
  void show() override {}
  void hide() override {}
  void destroy() override {}
  void toggle_fullscreen() override {}
  int width() override { return 0; }
  int height() override { return 0; }
  NativeForm* form() override { return nullptr; }
};

class PendingHost final : public WebviewHost {
 public:
  WebviewWindow& create_window(const WindowOptions&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.push_back(std::make_unique<PendingWindow>());
    return *windows_.back();
  }
  std::vector<WebviewWindow*> windows() override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<WebviewWindow*> out;
    for (const auto& window : windows_) out.push_back(window.get());
    return out;
  }
  void add_form_created_hook(std::function<void(NativeForm&)>) override {}
  // Tells the user plainly, then stops the start-up: the entry point logs the text and ends
  // the process with code 1.
  void start(bool, const std::string&) override {
    MessageBoxW(nullptr, kNoWindowForUser, L"KORVAN Tavro Veltrin",
                MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
    throw std::runtime_error(kNoWindow);
  }
  std::vector<ScreenArea> monitor_areas() override { return {}; }
  void show_window(Handle handle, int command) override {
    ShowWindow(reinterpret_cast<HWND>(handle), command);
  }
  void set_foreground_window(Handle handle) override {
    SetForegroundWindow(reinterpret_cast<HWND>(handle));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<PendingWindow>> windows_;
};

}  // namespace

template <>
WebviewHost& make_default<WebviewHost>() {
  static auto* instance = new PendingHost();
  return *instance;
}

}  // namespace platform
