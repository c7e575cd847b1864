/*
 * Runs work on the one recorded UI thread. Other threads hand it over through post(), and call()
 * builds on that by waiting for a promise. set_ui_thread() has to come first, since until then no
 * thread counts as the UI thread.
 */
#include "platform/linux/gtk_ui_thread.h"

#include <glib.h>

#include <atomic>
#include <exception>
#include <future>
#include <thread>

#include "support/logging.h"

namespace platform::gtk_ui {

namespace {

std::atomic<std::thread::id> ui_thread{};

// Exceptions stop here because they must not unwind through GLib's C frames.
gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  try {
    (*work)();
  } catch (const std::exception& e) {
    logging::get("webview_host").warn("ui callback: {}", e.what());
  } catch (...) {
    logging::get("webview_host").warn("ui callback: unknown failure");
  }
  delete work;
  return G_SOURCE_REMOVE;
}

}  // namespace

void set_ui_thread() {
  ui_thread = std::this_thread::get_id();
}

bool on_ui_thread() {
  return ui_thread.load() == std::this_thread::get_id();
}

void post(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                  nullptr);
}

void call(std::function<void()> work) {
  if (on_ui_thread()) {
    work();
    return;
  }
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto done = std::make_shared<std::promise<void>>();
  auto result = done->get_future();
  post([work = std::move(work), done] {
    try {
      work();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  // Blocks until the main loop has run the work.
  result.get();
}

void run_or_post(std::function<void()> work) {
  if (on_ui_thread()) {
    work();
  } else {
    post(std::move(work));
  }
}

}  // namespace platform::gtk_ui
