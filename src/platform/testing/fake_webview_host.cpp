/*
 * Posted work passes through one queue to a single worker thread, and windows, forms and the host
 * log their operations in one list behind the host's mutex. start() gives the windows their forms,
 * runs the form-created hooks on each and then the test's loop, so windows and hooks have to be
 * registered before it. A window's close and an end request run their handlers on the UI thread,
 * while the fire functions run theirs directly on the calling thread.
 */
#include "platform/testing/fake_webview_host.h"

#include <future>
#include <stdexcept>

namespace platform::testing {

FakeUiThread::FakeUiThread() {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tested before the queue is read, so work still waiting at destruction is dropped.
      if (stopping_) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      // Work runs without the mutex so that it can post more; busy_ tells drain() that an empty
      // queue does not yet mean the last item is done.
      lock.unlock();
      // An exception leaving the thread function would end the process, so failures of posted work
      // stop here; call() has already passed its own to the waiter.
      try {
        work();
      } catch (...) {
      }
      lock.lock();
      busy_ = false;
      wake_.notify_all();
    }
  });
}

FakeUiThread::~FakeUiThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  // Joined only after the lock is released, because the worker needs the mutex to wake and see
  // stopping_.
  thread_.join();
}

void FakeUiThread::post(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(work));
  // The worker and drain() wait on the same condition variable, so waking just one could miss the
  // worker.
  wake_.notify_all();
}

void FakeUiThread::call(std::function<void()> work) {
  // Queueing from the UI thread and waiting would block the one thread able to run the work.
  if (on_ui_thread()) {
    work();
    return;
  }
  // The work is captured by reference because this call waits for it; the promise is shared so
  // that it outlives set_value even if the waiter returns first.
  auto done = std::make_shared<std::promise<void>>();
  auto result = done->get_future();
  post([&work, done] {
    try {
      work();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  result.get();
}

void FakeUiThread::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Never returns when called from queued work, since busy_ stays true until that work ends.
  wake_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

// --- FakeForm

void FakeForm::record(const std::string& operation, const std::string& entry) {
  // A failing operation leaves no log entry and skips the hook. The hook runs after the log's
  // mutex is released, so it may read calls().
  if (failing_.count(operation) != 0) throw std::runtime_error(operation + " failed");
  host_.add_call(entry);
  if (hook_) hook_(entry);
}

bool FakeForm::invoke_required() {
  if (failing_.count("invoke_required") != 0) throw std::runtime_error("invoke_required failed");
  return !ui_.on_ui_thread();
}

void FakeForm::begin_invoke(std::function<void()> work) {
  if (failing_.count("begin_invoke") != 0) throw std::runtime_error("begin_invoke failed");
  ui_.post(std::move(work));
}

void FakeForm::invoke(std::function<void()> work) {
  if (failing_.count("invoke") != 0) throw std::runtime_error("invoke failed");
  ui_.call(std::move(work));
}

// Counts the wrong thread without refusing the call, and before the failure check, so failed
// operations count too.
#define UI_ONLY() \
  if (!ui_.on_ui_thread()) ++off_ui_

void FakeForm::set_show_in_taskbar(bool show) {
  UI_ONLY();
  record("set_show_in_taskbar", show ? "taskbar on" : "taskbar off");
}

FormWindowState FakeForm::window_state() {
  UI_ONLY();
  if (failing_.count("window_state") != 0) throw std::runtime_error("window_state failed");
  return state_;
}

void FakeForm::set_window_state(FormWindowState state) {
  UI_ONLY();
  record("set_window_state",
         state == FormWindowState::Maximized ? "state maximized" : "state normal");
  // Reached only if recording did not throw; the call hook still sees the old state.
  state_ = state;
}

void FakeForm::set_size(int width, int height) {
  UI_ONLY();
  record("set_size", "size " + std::to_string(width) + "x" + std::to_string(height));
}

void FakeForm::set_location(int x, int y) {
  UI_ONLY();
  record("set_location", "location " + std::to_string(x) + "," + std::to_string(y));
}

void FakeForm::show() {
  UI_ONLY();
  record("show", "show");
}

void FakeForm::activate() {
  UI_ONLY();
  record("activate", "activate");
}

void FakeForm::hide() {
  UI_ONLY();
  record("hide", "hide");
}

void FakeForm::minimize() {
  UI_ONLY();
  record("minimize", "minimize");
}

Handle FakeForm::handle() {
  if (failing_.count("handle") != 0) throw std::runtime_error("handle failed");
  return reinterpret_cast<Handle>(this);
}

std::optional<bool> FakeForm::fullscreen_flag() {
  return fullscreen_;
}

void FakeForm::set_icon(const std::string& icon_path) {
  record("set_icon", "icon " + icon_path);
}

// --- FakeWindow

FakeWindow::FakeWindow(FakeWebviewHost& host, FakeUiThread& ui, WindowOptions options)
    : host_(host), ui_(ui), options_(std::move(options)), form_(host, ui) {}

void FakeWindow::fire_loaded() {
  for (const auto& h : loaded_) h();
}

bool FakeWindow::fire_closing() {
  bool allow = true;
  // The handler is called first so that a veto does not skip later ones: answers false, true run
  // both and give false.
  for (const auto& h : closing_) allow = h() && allow;
  return allow;
}

void FakeWindow::fire_resized(int width, int height) {
  for (const auto& h : resized_) h(width, height);
}

void FakeWindow::fire_moved(int x, int y) {
  for (const auto& h : moved_) h(x, y);
}

void FakeWindow::fire_maximized() {
  for (const auto& h : maximized_) h();
}

void FakeWindow::fire_restored() {
  for (const auto& h : restored_) h();
}

void FakeWindow::show() {
  host_.add_call("window show");
}

void FakeWindow::hide() {
  host_.add_call("window hide");
}

void FakeWindow::destroy() {
  // Like the real host: the close goes through the closing handlers on the UI thread.
  ui_.post([this] {
    if (fire_closing()) {
      destroyed_ = true;
      host_.add_call("destroyed");
    }
  });
}

void FakeWindow::toggle_fullscreen() {
  if (form_.failing_.count("toggle_fullscreen") != 0) throw std::runtime_error("toggle failed");
  host_.add_call("toggle fullscreen");
  // A missing flag counts as false, so the first toggle turns an empty flag into true.
  form_.fullscreen_ = !form_.fullscreen_.value_or(false);
}

// --- FakeWebviewHost

FakeWebviewHost::FakeWebviewHost() : ui_(new FakeUiThread()) {}

FakeWindow& FakeWebviewHost::window(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return *windows_.at(index);
}

std::vector<std::string> FakeWebviewHost::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void FakeWebviewHost::clear_calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void FakeWebviewHost::add_call(const std::string& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(entry);
}

WebviewWindow& FakeWebviewHost::create_window(const WindowOptions& options) {
  auto* window = new FakeWindow(*this, *ui_, options);
  std::lock_guard<std::mutex> lock(mutex_);
  windows_.push_back(window);
  return *window;
}

std::vector<WebviewWindow*> FakeWebviewHost::windows() {
  std::lock_guard<std::mutex> lock(mutex_);
  return {windows_.begin(), windows_.end()};
}

void FakeWebviewHost::add_form_created_hook(std::function<void(NativeForm&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hooks_.push_back(std::move(hook));
}

void FakeWebviewHost::on_end_request(std::function<void(int)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  end_handlers_.push_back(std::move(handler));
}

void FakeWebviewHost::request_end(int signal) {
  std::vector<std::function<void(int)>> handlers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that handlers run without the mutex, which add_call() takes again.
    handlers = end_handlers_;
  }
  ui_->call([&] {
    for (const auto& handler : handlers) handler(signal);
  });
}

int FakeWebviewHost::start(bool, const std::string& icon_path) {
  started_ = true;
  start_icon_ = icon_path;
  // A failed start still counts as started and keeps its icon, but no window gets a form.
  if (start_failure_ != 0) return start_failure_;
  for (FakeWindow* window : windows_) {
    window->set_has_form(true);
    for (const auto& hook : hooks_) hook(window->fake_form());
    add_call("window shown");
  }
  if (loop_) loop_(*this);
  return 0;
}

void FakeWebviewHost::show_window(Handle handle, int command) {
  (void)handle;
  add_call("ShowWindow " + std::to_string(command));
}

void FakeWebviewHost::set_foreground_window(Handle) {
  add_call("SetForegroundWindow");
}

}  // namespace platform::testing
