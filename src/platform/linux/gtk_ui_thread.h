// The GTK main thread: the only thread that touches GTK and WebKit objects. Work from other
// threads is queued on the default main context.
#pragma once

#include <functional>

namespace platform::gtk_ui {

// Records the calling thread as the UI thread (the thread that runs the GTK main loop).
void set_ui_thread();
bool on_ui_thread();

// Queues the work on the main loop; it runs after the current message, also from the UI thread.
void post(std::function<void()> work);
// Runs the work on the UI thread and waits; a failure of the work is thrown here again. On the
// UI thread it runs at once.
void call(std::function<void()> work);
// Runs the work at once on the UI thread, else posts it.
void run_or_post(std::function<void()> work);

}  // namespace platform::gtk_ui
