// Toast click hand-off: a process started by a click writes the action to the action file; the
// running panel's poll loop reads it, keeps it for the page and brings the panel back.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class WebviewWindow;
}

namespace notify_ipc {

// The loop sleeps until the action file's folder changes, waking every QUIT_CHECK_INTERVAL to
// see whether the panel quits (a panel that quits ends its process, so this is rarely needed);
// where the folder cannot be watched it looks every POLL_INTERVAL.
inline constexpr std::chrono::milliseconds POLL_INTERVAL{350};
inline constexpr std::chrono::milliseconds QUIT_CHECK_INTERVAL{60000};

// notify_action.txt in %APPDATA%\KORVAN-Tavro-Veltrin, whatever the build kind.
std::filesystem::path action_file();

// Looks at the first argument after the program's path only. True when it held a click URI and
// its action was written to the action file.
bool try_handle_notify_argv(const std::vector<std::string>& args);

// Writes the trimmed action, replacing the file; nothing for an empty action. Throws when the
// folder or the file cannot be written.
void send_notify_action(const std::string& action);

// Takes the action file (renamed to a name of this process's own, so that a click written while
// it is read is kept for the next call), reads it and deletes it; the empty text when there is
// none or it cannot be read.
std::string pop_notify_action();

namespace detail {
// `hook` runs in pop_notify_action() between reading the action and deleting it; empty: none.
void set_after_reading(std::function<void()> hook);
}  // namespace detail

// The pending action for the page: one slot, the latest action wins.
void queue_notify_action(const std::string& action);
std::string pop_pending_for_js();

// What the poll loop needs of the running panel (the tray service supplies it).
struct PanelHooks {
  std::function<bool()> is_quitting;
  std::function<void()> restore_panel_ui;  // waits while the UI thread shows the window
  std::function<void()> show_window;       // the web-view host's plain show
  // How long the loop may sleep without a change before it checks is_quitting again.
  std::chrono::milliseconds quit_check_interval = QUIT_CHECK_INTERVAL;
  // Registers work to run once the panel starts quitting (at once when it already is), so the
  // loop's wait ends then; empty: the loop sees quitting at its next check.
  std::function<void(std::function<void()>)> when_quitting;
};

// Looks at once, then after every change in the action file's folder (or every POLL_INTERVAL
// where it cannot be watched) until quitting; returns when quitting.
void poll_notify_actions(const PanelHooks& panel);
// The poll loop for the panel window, with the tray service's restore and quitting flag.
void poll_notify_actions(platform::WebviewWindow& window);

void handle_toast_action(const std::string& action, const PanelHooks& panel);

}  // namespace notify_ipc
