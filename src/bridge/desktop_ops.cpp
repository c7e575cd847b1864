// Desktop operations of the bridge: notifications and sound, the toast click's pending action,
// and start at login.
#include <exception>

#include "bridge/webview_api.h"
#include "notify/desktop_notify.h"
#include "notify/notify_ipc.h"
#include "services/autostart.h"
#include "window/panel_state.h"

namespace {

std::string kind_or_default(const Json& kind) {
  return values::text(values::or_default(kind, "default"));
}

}  // namespace

Json PanelBridge::play_notify_sound(const Json& kind) {
  return Json{{"ok", desktop_notify::play_notify_sound(kind_or_default(kind))}};
}

Json PanelBridge::desktop_notify(const Json& title, const Json& message, const Json& kind,
                                 const Json& action, const Json& app_foreground,
                                 const Json& force_toast) {
  const bool shown = desktop_notify::notify(
      values::text_or_empty(title), values::text_or_empty(message), kind_or_default(kind),
      values::text_or_empty(action), values::truth(app_foreground), values::truth(force_toast));
  return Json{{"ok", shown}};
}

Json PanelBridge::test_windows_toast() {
  const bool shown = desktop_notify::notify("KORVAN Tavro Veltrin — тест", "Windows toast работает",
                                            "signal", "signals", false, false);
  return Json{{"ok", shown}};
}

Json PanelBridge::is_panel_hidden() {
  return Json{{"ok", true}, {"data", {{"hidden", panel_state::is_panel_hidden()}}}};
}

Json PanelBridge::pop_pending_notify_action() {
  return Json{{"ok", true}, {"data", {{"action", notify_ipc::pop_pending_for_js()}}}};
}

Json PanelBridge::get_autostart() {
  return Json{{"ok", true}, {"data", autostart::get_state()}};
}

Json PanelBridge::set_autostart(const Json& enabled) {
  try {
    const bool now_enabled = autostart::set_enabled(values::truth(enabled));
    Json data = Json::object();
    data["enabled"] = now_enabled;
    data["supported"] = true;
    return Json{{"ok", true}, {"data", std::move(data)}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
}

void PanelBridge::register_desktop_operations(bridge_detail::OperationTable& table) {
  using bridge_detail::add;
  using bridge_detail::Args;
  add(table, "play_notify_sound", 0, {"default"},
      [](PanelBridge& b, const Args& a) { return b.play_notify_sound(a[0]); });
  add(table, "desktop_notify", 2, {"default", "", false, false}, [](PanelBridge& b, const Args& a) {
    return b.desktop_notify(a[0], a[1], a[2], a[3], a[4], a[5]);
  });
  add(table, "test_windows_toast", 0, {},
      [](PanelBridge& b, const Args&) { return b.test_windows_toast(); });
  add(table, "is_panel_hidden", 0, {},
      [](PanelBridge& b, const Args&) { return b.is_panel_hidden(); });
  add(table, "pop_pending_notify_action", 0, {},
      [](PanelBridge& b, const Args&) { return b.pop_pending_notify_action(); });
  add(table, "get_autostart", 0, {}, [](PanelBridge& b, const Args&) { return b.get_autostart(); });
  add(table, "set_autostart", 1, {},
      [](PanelBridge& b, const Args& a) { return b.set_autostart(a[0]); });
}
