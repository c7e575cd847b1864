// The panel's visibility: shown, hiding, hidden (off the screen where a tray shows the icon, else
// minimised), restoring, and quitting at the end. It hides the window after a snapshot of its
// geometry, shows it again with the saved geometry, keeps the flags that keep hiding, restoring
// and quitting apart, and hands work to the UI thread through the window host's own post and
// call. The tray and the window host drive it; it drives the geometry below it.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/webview_host.h"
#include "support/values.h"

namespace panel_state {

using Work = std::function<void()>;

// The page event sent at every change of the panel-hidden flag, with the detail {hidden}, so the
// page learns of it without asking.
inline constexpr const char* kPanelHiddenEvent = "korvan:panel-hidden";

// The panel-hidden flag: set by the hide step, cleared when the panel is shown again. Each change
// is sent to the page of the window that the hide step or a restore last worked on.
void set_panel_hidden(bool hidden);
bool is_panel_hidden();
// A toast is due when forced, when the panel is hidden in the tray, or when the app is not in
// the foreground.
bool should_show_windows_toast(bool app_foreground, bool force = false);

// UI-thread dispatch: the form's own post and call. Nothing runs once shutting down. Without a
// form there is no UI loop to reach: the run and the call do the work at once on the calling
// thread, the post drops it. A failed hand-over is logged; the run and the call then do the work
// on the calling thread, the post drops it.
// At once on the UI thread, else queued on the UI loop without waiting.
void _run_on_ui(platform::WebviewWindow& window, Work work);
// On the UI thread; the caller waits.
void run_on_ui_sync(platform::WebviewWindow& window, Work work);
// On a later turn of the UI loop, also when called on the UI thread.
void post_on_ui(platform::WebviewWindow& window, Work work);

// Posts the hide step to the UI thread.
void hide_to_tray(platform::WebviewWindow& window);
// The hide step: re-apply timers cancelled, the geometry snapshot, the hidden flag, then the
// window off the screen where a tray shows the icon, else minimised so the task bar still shows
// it. UI thread.
void _hide_to_tray_ui(platform::WebviewWindow& window);
// Takes the window off the screen and out of the taskbar. UI thread.
void hide_window_to_tray_form(platform::WebviewWindow& window);
// Iconifies the window where no tray could bring it back: the task bar still shows it. UI thread.
void minimize_window_form(platform::WebviewWindow& window);
bool is_hiding_to_tray();
// The tray could not show its icon: from now on a close minimises the window.
void tray_icon_failed();
// The window came back from the task bar after a close minimised it: no longer hidden.
void on_unminimized();

// Brings the panel back (the hidden flag cleared first); any thread; refused while hiding or
// quitting, and dropped while another restore runs.
void restore_panel_ui(platform::WebviewWindow& window);
// The page's show_window: the same as restore_panel_ui.
void show_window(platform::WebviewWindow& window);
// Shows the window with its saved state and brings it to the front; waits for the UI thread. A
// maximised or full-screen state is applied again after 0.2 and 0.55 s.
void show_window_from_tray(platform::WebviewWindow& window);
void _schedule_reapply(platform::WebviewWindow& window, const Json& state, double delay_seconds);
void cancel_pending_timers();

// Quitting: restores refused from now on, then shutting down (no more UI work, the re-apply
// timers cancelled). Never undone.
void mark_quitting();
bool is_quitting();
// Any thread: `work` runs once quitting is marked, on the thread that marks it (at once, here,
// when it already is).
void when_quitting(std::function<void()> work);
void mark_shutting_down();
bool is_shutting_down();

namespace detail {
// Back to the start values (flags clear, no pending timers), for tests.
void reset_for_tests();
std::size_t pending_timer_count();
bool restore_in_progress();
}  // namespace detail

}  // namespace panel_state
