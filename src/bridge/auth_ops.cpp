// Veltrin sign-in operations of the bridge (guest, Telegram, site link, browser sign-in through
// the login callback server) and the page's usage events.
#include <exception>
#include <stdexcept>

#include "bridge/panel_auth_server.h"
#include "bridge/webview_api.h"
#include "platform/browser.h"
#include "services/telemetry_client.h"
#include "shell/panel_defaults.h"

using bridge_detail::Args;

namespace {

constexpr const char* kNoLinkMessage = "Вход отменён или не завершён";

// Keeps a sign-in answer: the session token and the administrator flag go into the settings,
// the settings are saved, the client gets the token, and the telemetry event goes out.
void _persist_veltrin_session(PanelBridge& bridge, const Json& answer, const char* event) {
  if (!answer.is_object()) {
    throw std::runtime_error(std::string("sign-in answer is not a JSON object but ") +
                             answer.type_name());
  }
  const std::string token = answer.contains("session_token")
                                ? values::text_or_empty(answer["session_token"])
                                : std::string();
  const bool is_admin = answer.contains("is_admin") && values::truth(answer["is_admin"]);
  const ConnectionConfig changed = bridge.update_config([&](ConnectionConfig& config) {
    if (!token.empty()) config.veltrin_session = token;
    if (is_admin) config.admin_capable = true;  // never cleared here
  });

  // The client has the new token from here on, even when the save fails.
  bridge.save_current_config();

  if (event != nullptr) {
    telemetry_client::send_telemetry_from_veltrin(event, changed.guest_device_id, answer);
  }
}

}  // namespace

Json PanelBridge::veltrin_auth_guest() {
  return _run([this] {
    Json answer = client()->veltrin_auth_guest();
    _persist_veltrin_session(*this, answer, "open");
    return answer;
  });
}

Json PanelBridge::veltrin_auth_telegram(const Json& payload) {
  return _run([&] {
    Json answer = client()->veltrin_auth_telegram(values::or_default(payload, Json::object()));
    _persist_veltrin_session(*this, answer, "login");
    return answer;
  });
}

Json PanelBridge::veltrin_auth_site_link(const Json& link) {
  return _run([&] {
    Json answer = client()->veltrin_auth_site_link(link);
    _persist_veltrin_session(*this, answer, "login");
    return answer;
  });
}

Json PanelBridge::start_site_auth() {
  const std::string sign_in_page = panel_defaults::PANEL_SIGN_IN_URL;
  return _run([&] {
    // The wait follows whatever became of the browser; the user can still open the page.
    try {
      platform::browser().open(sign_in_page);
    } catch (const std::exception&) {
    }
    const auto callback = panel_auth_server::wait_for_site_callback(
        panel_auth_server::CALLBACK_PORT, panel_auth_server::CALLBACK_TIMEOUT_SEC);
    const std::string link = values::trimmed(callback.link);
    if (link.empty()) {
      const std::string error = values::trimmed(callback.error);
      throw std::runtime_error(error.empty() ? kNoLinkMessage : error);
    }
    Json answer = client()->veltrin_auth_site_link(link);
    _persist_veltrin_session(*this, answer, "login");
    return answer;
  });
}

Json PanelBridge::telemetry_event(const Json& event) {
  return _run([&] {
    Json user = Json::object();
    try {
      user = client()->veltrin_me();
    } catch (const std::exception&) {
      // Not signed in or the server is away: the event goes out for a guest.
    }
    std::string name = values::trimmed_text_form(event);
    if (name.empty()) name = "event";
    telemetry_client::send_telemetry_from_veltrin(name, config().guest_device_id, user);
    return Json{{"sent", true}};
  });
}

void PanelBridge::register_auth_operations(bridge_detail::OperationTable& t) {
  using bridge_detail::add;
  add(t, "veltrin_auth_guest", 0, {},
      [](PanelBridge& b, const Args&) { return b.veltrin_auth_guest(); });
  add(t, "veltrin_auth_telegram", 1, {},
      [](PanelBridge& b, const Args& a) { return b.veltrin_auth_telegram(a[0]); });
  add(t, "veltrin_auth_site_link", 1, {},
      [](PanelBridge& b, const Args& a) { return b.veltrin_auth_site_link(a[0]); });
  add(t, "start_site_auth", 0, {}, [](PanelBridge& b, const Args&) { return b.start_site_auth(); });
  add(t, "telemetry_event", 1, {},
      [](PanelBridge& b, const Args& a) { return b.telemetry_event(a[0]); });
}
