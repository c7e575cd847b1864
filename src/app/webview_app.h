// The panel window host: checks the page, builds the bridge, opens the panel window on the page
// and runs the event loop on the calling (main) thread until the window is destroyed.
#pragma once

#include <filesystem>

#include "platform/webview_host.h"

namespace webview_app {

inline constexpr const char* BACKGROUND = "#0A0A0A";
inline constexpr const char* PAGE = "ui/index.html";

std::filesystem::path panel_dir();  // the runtime folder
std::filesystem::path ui_html();    // ui/index.html in it
std::filesystem::path icon_ico();   // korvan.ico

// Returns the process exit code: 0 when the window was destroyed, 1 when the page is missing or
// the web-view host cannot show it.
int main();

// The panel window's handlers and the background set-up thread's body. The loaded handler runs
// at every page load; the first load of a main() wires the tray, the action poller and the
// geometry binding, later ones (a reload) find them there.
void on_loaded(platform::WebviewWindow& window);
bool on_closing(platform::WebviewWindow& window);
// A second start asks the panel to come forward: restored as the tray's "Открыть" does; false
// while quitting. Any thread.
bool bring_forward(platform::WebviewWindow& window);
// The system asks the process to end (a signal): quit as the tray's "Выход" does; a second
// request while quitting ends the process at once with 128 + the signal's number. UI thread.
void on_end_request(platform::WebviewWindow& window, int signal);
void _setup_notifications_bg();

namespace detail {
// The next page load wires the panel again, as the first load of a run does (tests).
void forget_wiring();
}  // namespace detail

}  // namespace webview_app
