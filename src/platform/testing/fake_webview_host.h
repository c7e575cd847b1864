// A headless web-view host for tests: a UI thread of its own with a message queue, windows whose
// events tests fire by hand, and native forms that record every operation in one call log.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/webview_host.h"

namespace platform::testing {

// The UI thread: runs queued work in order, one message at a time.
class FakeUiThread {
 public:
  FakeUiThread();
  ~FakeUiThread();
  void post(std::function<void()> work);
  // Runs the work on the UI thread and waits (at once when already on it); rethrows its failure.
  void call(std::function<void()> work);
  bool on_ui_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
  // Waits until every queued message has run.
  void drain();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

class FakeWebviewHost;

class FakeForm : public NativeForm {
 public:
  FakeForm(FakeWebviewHost& host, FakeUiThread& ui) : host_(host), ui_(ui) {}

  // Operations named here throw.
  void fail(const std::string& operation) { failing_.insert(operation); }
  // Empty: a form without a full-screen flag.
  void set_fullscreen_flag(std::optional<bool> flag) { fullscreen_ = flag; }
  void set_state(FormWindowState state) { state_ = state; }
  // Runs after each recorded operation, on the thread that called it.
  void set_call_hook(std::function<void(const std::string&)> hook) { hook_ = std::move(hook); }
  // UI-only operations called from another thread.
  int off_ui_thread_calls() const { return off_ui_; }

  bool invoke_required() override;
  void begin_invoke(std::function<void()> work) override;
  void invoke(std::function<void()> work) override;
  void set_show_in_taskbar(bool show) override;
  FormWindowState window_state() override;
  void set_window_state(FormWindowState state) override;
  void set_size(int width, int height) override;
  void set_location(int x, int y) override;
  void show() override;
  void activate() override;
  void hide() override;
  void minimize() override;
  Handle handle() override;
  std::optional<bool> fullscreen_flag() override;
  void set_icon(const std::string& icon_path) override;

 private:
  void record(const std::string& operation, const std::string& entry);
  FakeWebviewHost& host_;
  FakeUiThread& ui_;
  std::set<std::string> failing_;
  std::optional<bool> fullscreen_ = false;
  FormWindowState state_ = FormWindowState::Normal;
  int off_ui_ = 0;
  std::function<void(const std::string&)> hook_;

  friend class FakeWindow;
};

class FakeWindow : public WebviewWindow {
 public:
  FakeWindow(FakeWebviewHost& host, FakeUiThread& ui, WindowOptions options);

  const WindowOptions& options() const { return options_; }
  // Gives the window its native form (the host's start does it too); false takes it away.
  void set_has_form(bool has_form) { has_form_ = has_form; }
  FakeForm& fake_form() { return form_; }
  void set_size_reported(int width, int height) {
    width_ = width;
    height_ = height;
  }
  // Fires an event as the host would; fire_closing answers whether the close may go on.
  void fire_loaded();
  bool fire_closing();
  void fire_resized(int width, int height);
  void fire_moved(int x, int y);
  void fire_maximized();
  void fire_restored();
  void fire_unminimized() {
    for (const auto& handler : unminimized_) handler();
  }
  bool destroyed() const { return destroyed_; }
  // How many resize handlers have been added (a binding adds its own).
  int resized_handler_count() const { return static_cast<int>(resized_.size()); }

  void on_loaded(std::function<void()> h) override { loaded_.push_back(std::move(h)); }
  void on_closing(std::function<bool()> h) override { closing_.push_back(std::move(h)); }
  void on_resized(std::function<void(int, int)> h) override { resized_.push_back(std::move(h)); }
  void on_moved(std::function<void(int, int)> h) override { moved_.push_back(std::move(h)); }
  void on_maximized(std::function<void()> h) override { maximized_.push_back(std::move(h)); }
  void on_restored(std::function<void()> h) override { restored_.push_back(std::move(h)); }
  void on_unminimized(std::function<void()> h) override { unminimized_.push_back(std::move(h)); }
  void show() override;
  void hide() override;
  void send_page_event(const std::string& name, const Json& detail) override {
    std::lock_guard<std::mutex> lock(page_events_lock_);
    page_events_.push_back(name + " " + detail.dump());
  }
  void destroy() override;
  void toggle_fullscreen() override;
  int width() override { return width_; }
  int height() override { return height_; }
  NativeForm* form() override { return has_form_ && !destroyed_ ? &form_ : nullptr; }
  // The events sent to the page, each "name detail".
  std::vector<std::string> page_events() {
    std::lock_guard<std::mutex> lock(page_events_lock_);
    return page_events_;
  }

 private:
  FakeWebviewHost& host_;
  FakeUiThread& ui_;
  WindowOptions options_;
  FakeForm form_;
  bool has_form_ = false;
  bool destroyed_ = false;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::function<void()>> loaded_;
  std::vector<std::function<bool()>> closing_;
  std::vector<std::function<void(int, int)>> resized_;
  std::vector<std::function<void(int, int)>> moved_;
  std::vector<std::function<void()>> maximized_;
  std::vector<std::function<void()>> restored_;
  std::vector<std::function<void()>> unminimized_;
  std::mutex page_events_lock_;
  std::vector<std::string> page_events_;
};

class FakeWebviewHost : public WebviewHost {
 public:
  // Windows and the UI thread stay alive until the process ends: timer threads of the code under
  // test may still reach them after a test.
  FakeWebviewHost();

  FakeUiThread& ui() { return *ui_; }
  FakeWindow& window(std::size_t index = 0);
  // The call log of every window, form and host operation, in order ("show", "size 960x640",
  // "ShowWindow 3", ...).
  std::vector<std::string> calls() const;
  void clear_calls();
  void add_call(const std::string& entry);
  void set_monitors(std::vector<ScreenArea> monitors) { monitors_ = std::move(monitors); }
  // Runs inside start() in place of the event loop, on the calling thread.
  void set_event_loop(std::function<void(FakeWebviewHost&)> loop) { loop_ = std::move(loop); }
  // A host that cannot show the page: start() makes no form, runs no loop and returns `code`.
  void fail_start(int code) { start_failure_ = code; }
  bool started() const { return started_; }
  std::string start_icon() const { return start_icon_; }

  WebviewWindow& create_window(const WindowOptions& options) override;
  std::vector<WebviewWindow*> windows() override;
  void add_form_created_hook(std::function<void(NativeForm&)> hook) override;
  int start(bool debug, const std::string& icon_path) override;
  std::vector<ScreenArea> monitor_areas() override { return monitors_; }
  void show_window(Handle handle, int command) override;
  void set_foreground_window(Handle handle) override;
  void on_end_request(std::function<void(int)> handler) override;
  // Runs the end-request handlers on the UI thread, as a signal would, and waits for them.
  void request_end(int signal);

 private:
  mutable std::mutex mutex_;
  FakeUiThread* ui_;
  std::vector<FakeWindow*> windows_;
  std::vector<std::function<void(NativeForm&)>> hooks_;
  std::vector<std::function<void(int)>> end_handlers_;
  std::vector<std::string> calls_;
  std::vector<ScreenArea> monitors_;
  std::function<void(FakeWebviewHost&)> loop_;
  bool started_ = false;
  int start_failure_ = 0;
  std::string start_icon_;
};

}  // namespace platform::testing
