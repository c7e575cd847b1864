// Update operations of the bridge: version information, the check, skipping and installing.
#include "bridge/operation_table.h"
#include "platform/webview_host.h"
#include "update/installer.h"
#include "update/manifest.h"

void bridge_ops::register_update_operations(Table& ops) {
  ops.result("panel_version_info", {},
             [](PanelBridge&, const Args&) { return app_updater::current_version_info(); });
  ops.result("check_panel_update", {},
             [](PanelBridge&, const Args&) { return app_updater::check_for_update(); });
  ops.result("skip_panel_update", {1}, [](PanelBridge&, const Args& a) {  // version
    return app_updater::skip_update_version(a[0]);
  });
  ops.result("apply_panel_update", {}, [](PanelBridge&, const Args&) {
    // The first window is the panel window: the exit sequence quits it before the restart.
    const auto windows = platform::webview_host().windows();
    return app_updater::download_and_apply_update(windows.empty() ? nullptr : windows.front());
  });
}
