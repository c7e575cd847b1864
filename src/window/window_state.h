// The panel window's geometry (window_state.json), running work on the UI thread, and hiding the
// window to the tray and showing it again with its saved geometry.
#pragma once

#include <filesystem>
#include <functional>

#include "platform/webview_host.h"
#include "support/values.h"

namespace window_state {

using Work = std::function<void()>;

inline constexpr int SW_MAXIMIZE = platform::kSwMaximize;
inline constexpr int SW_SHOW = platform::kSwShow;
inline constexpr int MIN_WIDTH = 960;
inline constexpr int MIN_HEIGHT = 640;

// window_state.json in the data folder.
std::filesystem::path state_path();

// A fresh record of the six keys (width, height, x, y, maximized, fullscreen) with defaults and
// minimums applied. Never fails.
Json load_window_state();
// Writes the record whole; a failure is logged, never thrown.
void save_window_state(const Json& state);
// Records resized, moved, maximized and restored events of the window into the file.
void bind_window_state(platform::WebviewWindow& window);
// Records the window's current state just before it is hidden. UI thread.
void snapshot_window(platform::WebviewWindow& window);

// UI-thread dispatch.
void defer_on_ui(platform::WebviewWindow& window, Work work);
void run_on_ui_sync(platform::WebviewWindow& window, Work work);
// Always runs the work on a later turn of the UI loop, even from the UI thread.
void post_on_ui(platform::WebviewWindow& window, Work work);

void mark_shutting_down();
void cancel_pending_timers();
bool is_shutting_down();

// Takes the window off the screen and out of the taskbar. UI thread.
void hide_window_to_tray_form(platform::WebviewWindow& window);
// Iconifies the window where no tray could bring it back: the task bar still shows it. UI thread.
void minimize_window_form(platform::WebviewWindow& window);
// Shows the window with its saved state and brings it to the front; waits for the UI thread.
void show_window_from_tray(platform::WebviewWindow& window);
void present_window(platform::WebviewWindow& window);
void restore_window(platform::WebviewWindow& window);

// Module internals, reachable for tests.
platform::NativeForm* _get_form(platform::WebviewWindow& window);
// Empty, or {maximized, fullscreen}.
Json _winforms_runtime(platform::WebviewWindow& window);
void _run_on_ui(platform::WebviewWindow& window, Work work);
void _apply_state_on_form(platform::WebviewWindow& window, const Json& state);
void _bring_to_front(platform::NativeForm& form);
void _schedule_reapply(platform::WebviewWindow& window, const Json& state, double delay_seconds);
bool _is_restoring();

namespace detail {
// Back to the start values (flags clear, no pending timers), for tests.
void reset_for_tests();
std::size_t pending_timer_count();
// Sets the restoring flag as an apply step does, for tests of the handlers' guards.
void set_restoring(bool restoring);
}  // namespace detail

}  // namespace window_state
