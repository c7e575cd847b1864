/*
 * Lets other threads hand work to the UI thread through a window's message queue. Each closure is
 * boxed on the heap and its pointer travels in lParam, so exactly one side must free it: the
 * poster on failure, the runner, or the final discard.
 */
#include "platform/windows/webview2/ui_thread.h"

#include <atomic>
#include <exception>
#include <memory>

#include "support/logging.h"

namespace platform::windows {

namespace {

// No thread has id 0, so on_ui_thread() is false until set_ui_thread() has run.
std::atomic<DWORD> ui_thread_id{0};

}  // namespace

void set_ui_thread() {
  ui_thread_id = GetCurrentThreadId();
}

bool on_ui_thread() {
  return GetCurrentThreadId() == ui_thread_id.load();
}

bool post_to_window(HWND window, std::function<void()> work) {
  if (window == nullptr) return false;
  auto* boxed = new std::function<void()>(std::move(work));
  if (!PostMessageW(window, kRunPosted, 0, reinterpret_cast<LPARAM>(boxed))) {
    // Nothing was queued, so the box is still ours.
    delete boxed;
    return false;
  }
  return true;
}

void run_posted(LPARAM work) {
  std::unique_ptr<std::function<void()>> owned(reinterpret_cast<std::function<void()>*>(work));
  try {
    (*owned)();
  } catch (const std::exception& e) {
    logging::get("webview_host").warn("posted work: {}", e.what());
  }
}

void discard_posted(HWND window) {
  MSG pending{};
  while (PeekMessageW(&pending, window, kRunPosted, kRunPosted, PM_REMOVE)) {
    delete reinterpret_cast<std::function<void()>*>(pending.lParam);
  }
}

}  // namespace platform::windows
