// PanelBridge: the whole contract between the page and the rest of the panel. Every public
// operation below is callable from the page by name with positional arguments.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script_api.h"
#include "server/api_client.h"
#include "server/connection_config.h"
#include "support/values.h"

class PanelBridge;

namespace bridge_detail {

using Args = std::vector<Json>;

struct OperationSpec {
  std::size_t required = 0;
  std::vector<Json> defaults;  // for the optional arguments after the required ones
  std::function<Json(PanelBridge&, const Args&)> invoke;
};

using OperationTable = std::map<std::string, OperationSpec, std::less<>>;

// Registers one operation: `required` arguments, then optional ones with their defaults.
void add(OperationTable& table, std::string name, std::size_t required, std::vector<Json> defaults,
         std::function<Json(PanelBridge&, const Args&)> invoke);

}  // namespace bridge_detail

class PanelBridge : public platform::ScriptApi {
 public:
  // Loads the connection settings (a failure reaches the caller) and builds the client.
  PanelBridge();

  // platform::ScriptApi: dispatch by name. Throws for an unknown operation and for too few or
  // too many arguments; otherwise whatever the operation answers or lets escape.
  std::vector<std::string> operation_names() const override;
  Json call(std::string_view operation, const Json& args) override;

  // Connection settings and web addresses.
  Json load_config();
  Json save_config(const Json& host, const Json& port, const Json& token,
                   const Json& telegram_bot_username);
  Json save_notify_sound(const Json& enabled);
  Json save_veltrin_session(const Json& token);
  Json open_url(const Json& url);
  Json open_external(const Json& url);

  // Start at login.
  Json get_autostart();
  Json set_autostart(const Json& enabled);

  // Notifications, sound and the window.
  Json play_notify_sound(const Json& kind);
  Json desktop_notify(const Json& title, const Json& message, const Json& kind, const Json& action,
                      const Json& app_foreground, const Json& force_toast);
  Json test_windows_toast();
  Json is_panel_hidden();
  Json pop_pending_notify_action();
  Json show_window();

  // Version and updates.
  Json panel_version_info();
  Json check_panel_update();
  Json skip_panel_update(const Json& version);
  Json apply_panel_update();

  // Veltrin sign-in and usage events.
  Json veltrin_auth_guest();
  Json veltrin_auth_telegram(const Json& payload);
  Json veltrin_auth_site_link(const Json& link);
  Json start_site_auth();
  Json telemetry_event(const Json& event);

  // Bot server: administrator operations.
  Json health();
  Json health_quick();
  Json status();
  Json get_settings();
  Json update_settings(const Json& payload);
  Json ban_list();
  Json add_ban(const Json& symbol, const Json& reason);
  Json remove_ban(const Json& symbol);
  Json signals(const Json& hours, const Json& limit);
  Json restart();
  Json deploy_manifest();
  Json deploy_files(const Json& files);
  Json logs(const Json& lines);
  Json tracking();
  Json set_tracking(const Json& signal_id, const Json& enabled);
  Json tracking_detail(const Json& signal_id);
  Json tracking_chart(const Json& signal_id, const Json& timeframe);
  Json tracking_live(const Json& signal_id);

  // Bot server: Veltrin operations.
  Json veltrin_me();
  Json veltrin_refresh();
  Json veltrin_analyze(const Json& query);
  Json veltrin_ban_list();
  Json veltrin_tracking();
  Json veltrin_signals(const Json& hours, const Json& limit);
  Json veltrin_signals_outcomes(const Json& hours, const Json& limit);
  Json veltrin_tracking_detail(const Json& signal_id);
  Json veltrin_tracking_chart(const Json& signal_id, const Json& timeframe);
  Json veltrin_tracking_live(const Json& signal_id);

  // Runs one piece of work and wraps its outcome: {ok: true, data, ms} or {ok: false, error}.
  // Nothing escapes it.
  static Json _run(const std::function<Json()>& work);

  // Builds a new client on the current settings; calls under way finish on the old one.
  void _reload_client();

  // The current settings record and client, as a call starting now would use them.
  ConnectionConfig config() const;
  std::shared_ptr<BotApiClient> client() const;

  // Changes the settings record under a short lock (never held across a request) and returns
  // the changed copy; the client's session follows the record's under the same lock. Sign-ins
  // and the settings operations use it.
  ConnectionConfig update_config(const std::function<void(ConnectionConfig&)>& change);

  // Saves the settings as they stand when the save begins. Saves are serialised, so two of them
  // racing each other never leave the older record in the file.
  void save_current_config() const;

 private:
  // Each group of operations registers itself from the file that implements it.
  static void register_local_operations(bridge_detail::OperationTable& table);
  static void register_server_operations(bridge_detail::OperationTable& table);
  static void register_auth_operations(bridge_detail::OperationTable& table);
  static void register_desktop_operations(bridge_detail::OperationTable& table);
  static void register_window_operations(bridge_detail::OperationTable& table);
  static void register_update_operations(bridge_detail::OperationTable& table);
  static const bridge_detail::OperationTable& operations();

  mutable std::mutex state_mutex_;  // guards the two pointers below, never held across work
  std::shared_ptr<const ConnectionConfig> config_;
  std::shared_ptr<BotApiClient> client_;
};
