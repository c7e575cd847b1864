// Window operations of the bridge.
#include <exception>

#include "bridge/webview_api.h"
#include "platform/webview_host.h"
#include "window/panel_state.h"

Json PanelBridge::show_window() {
  try {
    const auto windows = platform::webview_host().windows();
    // The first window is the panel window.
    if (!windows.empty()) panel_state::show_window(*windows.front());
    return Json{{"ok", true}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
}

void PanelBridge::register_window_operations(bridge_detail::OperationTable& table) {
  bridge_detail::add(
      table, "show_window", 0, {},
      [](PanelBridge& bridge, const bridge_detail::Args&) { return bridge.show_window(); });
}
