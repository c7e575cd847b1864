// Update operations of the bridge: version information, the check, skipping and installing.
#include "bridge/webview_api.h"
#include "platform/webview_host.h"
#include "update/installer.h"
#include "update/manifest.h"

Json PanelBridge::panel_version_info() {
  return _run([] { return app_updater::current_version_info(); });
}

Json PanelBridge::check_panel_update() {
  return _run([] { return app_updater::check_for_update(); });
}

Json PanelBridge::skip_panel_update(const Json& version) {
  return _run([&version] { return app_updater::skip_update_version(version); });
}

Json PanelBridge::apply_panel_update() {
  return _run([] {
    // The first window is the panel window: the exit sequence quits it before the restart.
    const auto windows = platform::webview_host().windows();
    return app_updater::download_and_apply_update(windows.empty() ? nullptr : windows.front());
  });
}

void PanelBridge::register_update_operations(bridge_detail::OperationTable& table) {
  using bridge_detail::add;
  using bridge_detail::Args;
  add(table, "panel_version_info", 0, {},
      [](PanelBridge& b, const Args&) { return b.panel_version_info(); });
  add(table, "check_panel_update", 0, {},
      [](PanelBridge& b, const Args&) { return b.check_panel_update(); });
  add(table, "skip_panel_update", 1, {},
      [](PanelBridge& b, const Args& a) { return b.skip_panel_update(a[0]); });
  add(table, "apply_panel_update", 0, {},
      [](PanelBridge& b, const Args&) { return b.apply_panel_update(); });
}
