// The panel window's geometry: the record kept in window_state.json, the binding that records the
// window's own moves and resizes, the snapshot taken just before a hide, and applying a record to
// the window's native form. It calls nothing above the platform's window host.
#pragma once

#include <filesystem>

#include "platform/webview_host.h"
#include "support/values.h"

namespace window_state {

// The window host opens the window at the default size and keeps it above the minimums.
inline constexpr int DEFAULT_WIDTH = 1100;
inline constexpr int DEFAULT_HEIGHT = 720;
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

// The window's native form, or nullptr; never throws.
platform::NativeForm* _get_form(platform::WebviewWindow& window);
// Empty, or {maximized, fullscreen}.
Json _winforms_runtime(platform::WebviewWindow& window);
// Shows the form with the record's full-screen, maximised or normal geometry; the restoring flag
// is set meanwhile, so the binding does not record the program's own changes. UI thread.
void _apply_state_on_form(platform::WebviewWindow& window, const Json& state);
// Raises the form above other windows. UI thread.
void _bring_to_front(platform::NativeForm& form);
bool _is_restoring();

namespace detail {
// Sets the restoring flag as an apply step does, for tests of the handlers' guards.
void set_restoring(bool restoring);
}  // namespace detail

}  // namespace window_state
