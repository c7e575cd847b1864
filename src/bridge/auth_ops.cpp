// Veltrin sign-in operations of the bridge (guest, Telegram, site link, browser sign-in through
// the login callback server) and the page's usage events.
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "bridge/operation_table.h"
#include "bridge/panel_auth_server.h"
#include "bridge/webview_api.h"
#include "platform/browser.h"
#include "services/telemetry_client.h"
#include "shell/panel_defaults.h"
#include "support/logging.h"
#include "support/random.h"

namespace {

using bridge_ops::Args;

constexpr const char* kNoLinkMessage = "Вход отменён или не завершён";
constexpr const char* kPortBusyMessage =
    "Порт входа 127.0.0.1:9876 занят другой программой, вход через браузер не начат. "
    "Попробуйте ещё раз чуть позже.";
// The page shows what follows this prefix as the site's message, apart from its own headline.
const std::string kSiteMessagePrefix = "Сайт не завершил вход. Сообщение сайта: ";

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

// Browser sign-in: the callback server listens first, then the site's sign-in page opens in the
// user's browser with a fresh `state`, then the link comes back to the callback server. When
// the port cannot be taken nothing is opened: the site would send the link to whatever program
// holds the port.
Json start_site_auth(PanelBridge& bridge, const Args&) {
  const std::string state = random_hex(16);
  std::optional<panel_auth_server::CallbackServer> server;
  try {
    server.emplace(panel_auth_server::CALLBACK_PORT, state);
  } catch (const std::exception& e) {
    logging::get("auth_ops").warn("{}", e.what());
    throw std::runtime_error(kPortBusyMessage);
  }
  // The wait follows whatever became of the browser; the user can still open the page.
  try {
    platform::browser().open(panel_defaults::PANEL_SIGN_IN_URL + "&state=" + state);
  } catch (const std::exception&) {
  }
  const auto callback = server->wait(panel_auth_server::CALLBACK_TIMEOUT_SEC);
  const std::string link = values::trimmed(callback.link);
  if (link.empty()) {
    // The site's words are its own: they follow the panel's sentence, never replace it.
    const std::string error = values::trimmed(callback.error);
    throw std::runtime_error(error.empty() ? kNoLinkMessage : kSiteMessagePrefix + error);
  }
  Json answer = bridge.client()->veltrin_auth_site_link(link);
  _persist_veltrin_session(bridge, answer, "login");
  return answer;
}

// A usage event from the page, sent for the signed-in user or for a guest.
Json telemetry_event(PanelBridge& bridge, const Args& a) {
  Json user = Json::object();
  try {
    user = bridge.client()->veltrin_me();
  } catch (const std::exception&) {
    // Not signed in or the server is away: the event goes out for a guest.
  }
  std::string name = values::trimmed_text_form(a[0]);
  if (name.empty()) name = "event";
  telemetry_client::send_telemetry_from_veltrin(name, bridge.config().guest_device_id, user);
  return Json{{"sent", true}};
}

}  // namespace

void bridge_ops::register_auth_operations(Table& ops) {
  ops.result("veltrin_auth_guest", {}, [](PanelBridge& b, const Args&) {
    Json answer = b.client()->veltrin_auth_guest();
    _persist_veltrin_session(b, answer, "open");
    return answer;
  });
  ops.result("veltrin_auth_telegram", {1}, [](PanelBridge& b, const Args& a) {  // payload
    Json answer = b.client()->veltrin_auth_telegram(values::or_default(a[0], Json::object()));
    _persist_veltrin_session(b, answer, "login");
    return answer;
  });
  ops.result("veltrin_auth_site_link", {1}, [](PanelBridge& b, const Args& a) {  // link
    Json answer = b.client()->veltrin_auth_site_link(a[0]);
    _persist_veltrin_session(b, answer, "login");
    return answer;
  });
  ops.result("start_site_auth", {}, start_site_auth);
  ops.result("telemetry_event", {1}, telemetry_event);  // event
}
