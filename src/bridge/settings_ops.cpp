// Settings operations of the bridge: the page reads the connection settings from the bridge's
// record and changes them through it. A failed conversion or save escapes to the page.
#include <cstdint>
#include <string>

#include "bridge/operation_table.h"
#include "bridge/webview_api.h"

namespace {

using bridge_ops::Args;
namespace answer = bridge_ops::answer;

// The host a blank entry stands for. Only the page's save uses it; a host missing from the file
// is read as DEFAULT_PANEL_HOST.
constexpr const char* kBlankHost = "127.0.0.1";

Json load_config(PanelBridge& bridge, const Args&) {
  const ConnectionConfig c = bridge.config();
  Json data;
  data["host"] = c.host;
  data["port"] = c.port;
  data["token"] = c.token;
  data["veltrin_session"] = c.veltrin_session;
  data["telegram_bot_username"] = c.telegram_bot_username;
  data["notify_sound_enabled"] = c.notify_sound_enabled;
  data["admin_capable"] = c.admin_capable;
  return answer::ok_with(std::move(data));
}

Json save_config(PanelBridge& bridge, const Args& a) {
  const Json& host = a[0];
  const Json& port = a[1];
  const Json& token = a[2];
  const Json& telegram_bot_username = a[3];
  // Every conversion first: a bad port leaves everything as it was.
  std::string new_host = values::trimmed_text_form(host);
  if (new_host.empty()) new_host = kBlankHost;
  const std::int64_t new_port = values::whole_number(port);
  const std::string new_token = values::trimmed_text_form(token);
  // Only the connection fields change, so a session stored by a sign-in meanwhile survives.
  bridge.update_config([&](ConnectionConfig& c) {
    c.host = new_host;
    c.port = new_port;
    c.token = new_token;
    // An empty name keeps the stored one; a name of blanks clears it.
    c.telegram_bot_username =
        values::trimmed(values::truth(telegram_bot_username) ? values::text(telegram_bot_username)
                                                             : c.telegram_bot_username);
  });
  bridge.save_current_config();
  bridge._reload_client();
  return answer::ok();
}

Json save_notify_sound(PanelBridge& bridge, const Args& a) {
  const bool on = values::truth(a[0]);
  bridge.update_config([&](ConnectionConfig& c) { c.notify_sound_enabled = on; });
  bridge.save_current_config();
  return answer::ok();
}

Json save_veltrin_session(PanelBridge& bridge, const Args& a) {
  const std::string session = values::trimmed_text_or_empty(a[0]);
  bridge.update_config([&](ConnectionConfig& c) { c.veltrin_session = session; });
  bridge.save_current_config();
  return answer::ok();
}

}  // namespace

void bridge_ops::register_settings_operations(Table& ops) {
  ops.own("load_config", {}, load_config);
  ops.own("save_config", {3, {""}}, save_config);        // host, port, token, telegram_bot_username
  ops.own("save_notify_sound", {1}, save_notify_sound);  // enabled
  ops.own("save_veltrin_session", {1}, save_veltrin_session);  // token
}
