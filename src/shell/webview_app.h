// The panel window host: builds the bridge, opens the window on the page and runs the event loop
// on the calling (main) thread until the window is destroyed.
#pragma once

namespace webview_app {

// Returns the process exit code: 0 when the window was destroyed, 1 when the page is missing.
int main();

}  // namespace webview_app
