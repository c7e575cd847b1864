// Window operations of the bridge.
#include <exception>

#include "bridge/operation_table.h"
#include "platform/webview_host.h"
#include "window/panel_state.h"

void bridge_ops::register_window_operations(Table& ops) {
  ops.own("show_window", {}, [](PanelBridge&, const Args&) {
    try {
      const auto windows = platform::webview_host().windows();
      // The first window is the panel window.
      if (!windows.empty()) panel_state::show_window(*windows.front());
      return answer::ok();
    } catch (const std::exception& e) {
      return answer::failed(e.what());
    }
  });
}
