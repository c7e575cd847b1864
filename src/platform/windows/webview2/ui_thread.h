// The Windows host's UI thread (the one that runs start(): a single-threaded apartment with the
// message loop) and the work other threads queue on a window's message loop.
#pragma once

#include <windows.h>

#include <functional>

namespace platform::windows {

// The window message that carries queued work; its lParam owns a std::function<void()>*.
inline constexpr UINT kRunPosted = WM_APP + 1;

// Makes the calling thread the UI thread.
void set_ui_thread();
bool on_ui_thread();

// Any thread: queues the work on the window's message loop; false when the window is gone.
bool post_to_window(HWND window, std::function<void()> work);
// UI thread, for kRunPosted: runs the queued work; a failure is logged.
void run_posted(LPARAM work);
// UI thread, while the window ends: lets go of the work that can no longer run.
void discard_posted(HWND window);

}  // namespace platform::windows
