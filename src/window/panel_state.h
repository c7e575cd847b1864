// The panel-hidden flag, shared by the tray, the window code and the notifications, and the rule
// that decides whether a toast is due.
#pragma once

namespace panel_state {

void set_panel_hidden(bool hidden);
bool is_panel_hidden();

// A toast is due when forced, when the panel is hidden in the tray, or when the app is not in
// the foreground.
bool should_show_windows_toast(bool app_foreground, bool force = false);

}  // namespace panel_state
