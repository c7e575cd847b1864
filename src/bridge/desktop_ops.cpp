// Desktop operations of the bridge: notifications and sound, the toast click's pending action,
// start at login, and the log file with the facts of this run. Each makes its own answer; a failed
// sound or toast shows in its `ok`.
#include <exception>
#include <filesystem>
#include <string>

#include "bridge/operation_table.h"
#include "bridge/webview_api.h"
#include "notify/desktop_notify.h"
#include "notify/notify_ipc.h"
#include "platform/folder_opener.h"
#include "services/autostart.h"
#include "shell/run_facts.h"
#include "support/logging.h"
#include "support/path_text.h"
#include "window/panel_state.h"

namespace {

using bridge_ops::Args;
namespace answer = bridge_ops::answer;

constexpr const char* kDefaultKind = "default";

std::string kind_text(const Json& kind) {
  return values::text(values::or_default(kind, kDefaultKind));
}

// The sound follows the bridge's settings record as it stands now.
bool sounds_on(const PanelBridge& bridge) {
  return bridge.config().notify_sound_enabled;
}

Json desktop_notify_op(PanelBridge& bridge, const Args& a) {
  return answer::outcome(desktop_notify::notify(
      values::text_or_empty(a[0]), values::text_or_empty(a[1]), kind_text(a[2]),
      values::text_or_empty(a[3]), values::truth(a[4]), values::truth(a[5]), sounds_on(bridge)));
}

Json set_autostart(PanelBridge&, const Args& a) {
  try {
    const bool now_enabled = autostart::set_enabled(values::truth(a[0]));
    Json data = Json::object();
    data["enabled"] = now_enabled;
    data["supported"] = true;
    return answer::ok_with(std::move(data));
  } catch (const std::exception& e) {
    return answer::failed(e.what());
  }
}

// Where the log is and the facts its start record gives; with `open`, the log folder is shown in
// the file manager first.
Json panel_journal(PanelBridge&, const Args& a) {
  const std::filesystem::path folder = run_facts::logs_dir();
  if (values::truth(a[0])) {
    try {
      std::filesystem::create_directories(folder);
      platform::folder_opener().open(folder);
    } catch (const std::exception& e) {
      logging::get("desktop_ops").warn("open log folder: {}", e.what());
      return answer::failed(e.what());
    }
  }
  Json data = run_facts::to_json(run_facts::collect());
  data["log_folder"] = path_text(folder);
  data["log_file"] = path_text(logging::file_path().value_or(folder / logging::LOG_FILE_NAME));
  return answer::ok_with(std::move(data));
}

}  // namespace

void bridge_ops::register_desktop_operations(Table& ops) {
  ops.own("play_notify_sound", {0, {kDefaultKind}}, [](PanelBridge& b, const Args& a) {  // kind
    return answer::outcome(desktop_notify::play_notify_sound(kind_text(a[0]), sounds_on(b)));
  });
  // title, message, kind, action, app_foreground, force_toast
  ops.own("desktop_notify", {2, {kDefaultKind, "", false, false}}, desktop_notify_op);
  ops.own("test_windows_toast", {}, [](PanelBridge& b, const Args&) {
    const bool shown =
        desktop_notify::notify("KORVAN Tavro Veltrin — тест", "Windows toast работает", "signal",
                               "signals", false, false, sounds_on(b));
    if (!shown) {
      if (const auto off = desktop_notify::toasts_turned_off()) return answer::failed(*off);
    }
    return answer::outcome(shown);
  });
  ops.own("is_panel_hidden", {}, [](PanelBridge&, const Args&) {
    return answer::ok_with({{"hidden", panel_state::is_panel_hidden()}});
  });
  ops.own("pop_pending_notify_action", {}, [](PanelBridge&, const Args&) {
    return answer::ok_with({{"action", notify_ipc::pop_pending_for_js()}});
  });
  ops.own("get_autostart", {},
          [](PanelBridge&, const Args&) { return answer::ok_with(autostart::get_state()); });
  ops.own("set_autostart", {1}, set_autostart);           // enabled
  ops.own("panel_journal", {0, {false}}, panel_journal);  // open the log folder
}
